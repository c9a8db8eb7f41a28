# Fuzzing mode (ZUV_BUILD_FUZZERS): libFuzzer targets, with ASan and UBSan across the whole build.
option(ZUV_BUILD_FUZZERS "Build the libFuzzer targets (clang); ASan and UBSan over the whole build" OFF)

if(ZUV_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZUV_BUILD_FUZZERS needs clang++ for libFuzzer: use the fuzz preset or "
                        "-DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(ZUV_SANITIZE)
    message(FATAL_ERROR "ZUV_BUILD_FUZZERS brings its own sanitizers; leave ZUV_SANITIZE empty")
  endif()
  # Coverage instrumentation in every target, so that the fuzzer is guided by the branches of
  # the shared library under test and not only by those of the fuzz target itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The shipped libraries link with --no-undefined; the sanitizer hooks in them resolve only
  # against the shared sanitizer runtime, which the programs then have to find when they start.
  add_link_options(-fsanitize=address,undefined -shared-libsan)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-runtime-dir
    OUTPUT_VARIABLE zuv_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-rpath,${zuv_sanitizer_runtime_dir}")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
    OUTPUT_VARIABLE zuv_libfuzzer_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${zuv_libfuzzer_archive}")
    message(FATAL_ERROR "libFuzzer not found (${zuv_libfuzzer_archive}); on Debian it comes with libclang-rt-dev")
  endif()
endif()
