# Warnings for every target of the project; third-party headers are included as SYSTEM.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local -Wno-stringop-overflow)
endif()
