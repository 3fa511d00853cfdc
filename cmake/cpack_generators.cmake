# Read by cpack once per generator: one .deb per component, and one .tar.gz of them all that
# unpacks into a folder of its own, as a whole install's archive does.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
