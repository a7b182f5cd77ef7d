# CMake generated Testfile for 
# Source directory: /work/wt/key
# Build directory: /work/wt/key/build-prof
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
