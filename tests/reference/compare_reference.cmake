# Fails when the committed docs/reference.md is not what the build made
# from docs/builtins.ref.
file(READ ${MADE} made)
file(READ ${COMMITTED} committed)
if(NOT made STREQUAL committed)
  message(FATAL_ERROR "docs/reference.md differs from the one made from docs/builtins.ref (${MADE}): "
                      "run `cmake --build <build> --target reference-md` and commit the result")
endif()
