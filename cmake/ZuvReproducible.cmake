# Builds that do not depend on where they happen: no build machine path in what we compile.
# __FILE__ (the log calls', and the compiler's assertions') and the debug information would
# otherwise carry the source and build folders, so the same sources built in two folders would
# give different libraries and the build host's paths would go to every device. The build
# folder is named last, so that GCC, which tries the last mapping first, also maps a build
# folder that lies inside the source tree as the build folder.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
