# The smoke executable links statically where that works: a static program
# starts without the dynamic loader's work. Whether it does is probed with
# the flags in use (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS and the
# sanitizer), since sanitizer runtimes and toolchains without a static C
# library cannot.
# Included only where the smoke executable is built, so that no other build
# (a consumer's, a subproject's) pays for the probe.
option(QUORBEL_STATIC_LINK "Link api_smoke_tests statically where a static program links" ON)
set(QUORBEL_STATIC_LINK_OPTIONS "")
if(QUORBEL_STATIC_LINK AND BUILD_SHARED_LIBS)
  message(STATUS "api_smoke_tests is linked dynamically: the quorbel libraries are shared")
elseif(QUORBEL_STATIC_LINK)
  include(CheckCXXSourceCompiles)
  string(MD5 flags_key
    "${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS};${QUORBEL_SANITIZER}")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  if(QUORBEL_SANITIZER)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=${QUORBEL_SANITIZER}")
    list(APPEND CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=${QUORBEL_SANITIZER}")
  endif()
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <string>
    #include <thread>
    int main(int argc, char**) {
      std::thread([] {}).join();
      return static_cast<int>(std::string(static_cast<std::size_t>(argc), 'x').size()) - argc;
    }]] QUORBEL_STATIC_LINK_WORKS_${flags_key})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(QUORBEL_STATIC_LINK_WORKS_${flags_key})
    set(QUORBEL_STATIC_LINK_OPTIONS -static)
  else()
    message(STATUS "api_smoke_tests is linked dynamically: a static program does not link "
                   "with the flags in use")
  endif()
endif()
