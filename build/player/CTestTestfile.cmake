# CMake generated Testfile for 
# Source directory: /work/main/player
# Build directory: /work/main/build/player
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("common")
subdirs("database")
