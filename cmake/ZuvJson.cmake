# Debian's nlohmann/json (nlohmann-json3-dev) for the tools' --json output and the tests that
# read it back, as target zuv::json.
#
# The library is headers only and the same for every architecture. A cross build cannot take
# its CMake package, which names the host's /usr/include: that folder would put the host's C
# library headers in front of the target's. It gets a folder of its own holding only the link
# to the nlohmann headers.
if(CMAKE_CROSSCOMPILING)
  set(_zuv_json_headers "/usr/include/nlohmann")
  if(NOT EXISTS "${_zuv_json_headers}/json.hpp")
    message(FATAL_ERROR "nlohmann/json not found at ${_zuv_json_headers}: install nlohmann-json3-dev")
  endif()
  set(_zuv_json_include "${CMAKE_BINARY_DIR}/zuv-json-include")
  file(MAKE_DIRECTORY "${_zuv_json_include}")
  file(CREATE_LINK "${_zuv_json_headers}" "${_zuv_json_include}/nlohmann" SYMBOLIC)
  add_library(zuv_json INTERFACE)
  target_include_directories(zuv_json SYSTEM INTERFACE "${_zuv_json_include}")
else()
  find_package(nlohmann_json 3.11 REQUIRED CONFIG GLOBAL)
  add_library(zuv_json INTERFACE)
  target_link_libraries(zuv_json INTERFACE nlohmann_json::nlohmann_json)
endif()
add_library(zuv::json ALIAS zuv_json)
