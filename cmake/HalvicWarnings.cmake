# Our own targets build with warnings on; third-party code is not held to
# this. HALVIC_WERROR makes them errors (presets and CI).
add_library(halvic_warnings INTERFACE)
if(MSVC)
  target_compile_options(halvic_warnings INTERFACE /W4 $<$<BOOL:${HALVIC_WERROR}>:/WX>)
else()
  target_compile_options(halvic_warnings INTERFACE -Wall -Wextra $<$<BOOL:${HALVIC_WERROR}>:-Werror>)
endif()
