# Turns the page into a byte array in a C++ source, with the service host and
# the version of the build written into it.
file(READ "${INPUT}" page)
string(REPLACE "@NODRELLA_SERVICE_HOST@" "${SERVICE_HOST}" page "${page}")
string(REPLACE "@NODRELLA_VERSION@" "${VERSION}" page "${page}")
file(WRITE "${OUTPUT}.txt" "${page}")
file(READ "${OUTPUT}.txt" hex HEX)
file(REMOVE "${OUTPUT}.txt")
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from assets/ui.html at build time.\n#include <string_view>\n\nnamespace nod {\nnamespace {\nconstexpr char kPage[] = {${bytes}'\\0'};\n}\nstd::string_view uiHtml() { return {kPage, ${size}}; }\n}  // namespace nod\n")
