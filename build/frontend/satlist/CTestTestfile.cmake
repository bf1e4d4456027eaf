# CMake generated Testfile for 
# Source directory: /work/main/frontend/satlist
# Build directory: /work/main/build/frontend/satlist
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
