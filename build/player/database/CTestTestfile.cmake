# CMake generated Testfile for 
# Source directory: /work/main/player/database
# Build directory: /work/main/build/player/database
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
