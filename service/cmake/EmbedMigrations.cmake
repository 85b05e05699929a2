# Writes a C++ file holding the text of every migration file (as byte arrays, so any SQL text is safe).
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char migration${index}[] = {${bytes}0x00};\n")
  string(APPEND table "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(migration${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated at build time from service/src/store/migrations. Do not edit.
#include \"store/migrations.h\"

namespace qvo::store {
${body}
const std::vector<EmbeddedMigration>& embeddedMigrations() {
    static const std::vector<EmbeddedMigration> all{
${table}    };
    return all;
}
} // namespace qvo::store
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
