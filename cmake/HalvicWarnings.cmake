# Our own targets build warning-free; third-party code is not held to this.
add_library(halvic_warnings INTERFACE)
if(MSVC)
  target_compile_options(halvic_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(halvic_warnings INTERFACE -Wall -Wextra -Werror)
endif()
