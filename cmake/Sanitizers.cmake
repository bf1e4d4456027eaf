# ZT_SANITIZE=address,undefined or thread instruments the whole tree.
# ZT_FUZZ adds libFuzzer's coverage instrumentation so fuzz targets can link the libraries.
if(ZT_SANITIZE)
  set(_zt_san_flags -fsanitize=${ZT_SANITIZE} -fno-omit-frame-pointer -g)
  if(ZT_SANITIZE MATCHES "undefined")
    list(APPEND _zt_san_flags -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Calls through dlsym'd function pointers of exported C entry points are fine here.
      list(APPEND _zt_san_flags -fno-sanitize=function)
    endif()
  endif()
  add_compile_options(${_zt_san_flags})
  add_link_options(-fsanitize=${ZT_SANITIZE})
endif()

if(ZT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "ZT_FUZZ needs clang; fuzz targets are not built")
    set(ZT_FUZZ OFF)
  else()
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
