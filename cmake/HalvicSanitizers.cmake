if(HALVIC_SANITIZE)
  # No recovery: the first report fails the test run.
  add_compile_options(-fsanitize=${HALVIC_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${HALVIC_SANITIZE})
endif()
