# Debian's hardening flags as dpkg-buildflags gives them (immediate binding included), for every
# program built here, so the package and the tests run the same code. Optimisation and debug
# info stay the build type's; the sanitizer build and cross builds go without.
option(QV_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(QV_HARDENING AND NOT QV_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  find_program(QV_DPKG_BUILDFLAGS dpkg-buildflags)
  if(QV_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${QV_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g|O.?|ffile-prefix-map=.*)$")
      foreach(flag IN LISTS flags)
        if(kind STREQUAL LDFLAGS)
          add_link_options(${flag})
        else()
          # Fortified functions need the optimiser: a debug build would only warn.
          add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
        endif()
      endforeach()
      list(APPEND shown ${flags})
    endforeach()
    list(JOIN shown " " shown)
    message(STATUS "Hardening: ${shown}")
  else()
    message(STATUS "Hardening: dpkg-buildflags not found, built without Debian's flags")
  endif()
endif()
