# find_package(GTest) in a Windows build: GoogleTest is built from Debian's
# sources (/usr/src/googletest) by windows/CMakeLists.txt, which defines
# GTest::gtest and GTest::gtest_main before the tests look for them.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest is built only inside a Windows build of ivc (windows/CMakeLists.txt)")
endif()
