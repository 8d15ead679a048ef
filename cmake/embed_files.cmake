# Embeds files into the executable as byte arrays.
#
# Included from CMakeLists.txt it defines zirtavo_embed_files(); run as a script (cmake -P) it
# writes the C++ source that holds the bytes. The generated source defines
# zirtavo::web::embedded_files(), declared in src/web/embedded_files.hpp.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: SOURCE_DIR, NAMES (comma-separated file names in SOURCE_DIR) and OUTPUT.
  string(REPLACE "," ";" names "${NAMES}")
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(name ${names})
    file(READ "${SOURCE_DIR}/${name}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A terminating zero keeps the array non-empty for an empty file; it is not part of the bytes.
    string(APPEND arrays "constexpr unsigned char file_${index}[] = {${bytes}0x00};\n")
    string(APPEND entries
      "    EmbeddedFile{\"${name}\", std::string_view(reinterpret_cast<const char*>(file_${index}), sizeof(file_${index}) - 1)},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${OUTPUT}.new"
    "// Generated at build time from assets/; do not edit.\n"
    "#include \"web/embedded_files.hpp\"\n\n"
    "#include <array>\n\n"
    "namespace zirtavo::web {\n"
    "namespace {\n"
    "${arrays}"
    "const std::array<EmbeddedFile, ${index}> files{\n${entries}};\n"
    "}  // namespace\n\n"
    "std::span<const EmbeddedFile> embedded_files() { return files; }\n\n"
    "}  // namespace zirtavo::web\n")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

set(ZIRTAVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# zirtavo_embed_files(<output .cpp> <source dir> <file name>...): a build step that regenerates
# the source whenever one of the files changes.
function(zirtavo_embed_files output source_dir)
  set(names ${ARGN})
  list(TRANSFORM names PREPEND "${source_dir}/" OUTPUT_VARIABLE inputs)
  list(JOIN names "," joined)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source_dir} -DNAMES=${joined} -DOUTPUT=${output}
            -P ${ZIRTAVO_EMBED_SCRIPT}
    DEPENDS ${inputs} ${ZIRTAVO_EMBED_SCRIPT}
    COMMENT "Embedding ${joined}"
    VERBATIM)
endfunction()
