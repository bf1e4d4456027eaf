set(  platform_tests_TESTS)
