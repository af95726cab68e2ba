if(HALVIC_SANITIZE)
  # No recovery: the first report fails the test run.
  add_compile_options(-fsanitize=${HALVIC_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${HALVIC_SANITIZE})
endif()

if(HALVIC_BUILD_FUZZERS)
  # libFuzzer steers by the coverage of the code it runs, so every object of
  # a fuzz build carries the coverage hooks, not only the fuzz programs: a
  # harness alone would show the fuzzer its own few branches and none of the
  # parser behind it. Linking with the same flag brings in the hooks' run
  # time; the fuzz programs add -fsanitize=fuzzer (the driver and main).
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
