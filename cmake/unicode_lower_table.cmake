# Writes the lower-case mapping of every character from Unicode's own data: the simple
# mappings of UnicodeData.txt (field 13) and the unconditional ones of SpecialCasing.txt
# that lower a character to more than one (those under a condition, Final_Sigma or a
# language, are left out; no context decides a path's or a name's case here):
# cmake -DDATA=<folder holding both files> -DOUT=<file> -P unicode_lower_table.cmake
foreach(file UnicodeData.txt SpecialCasing.txt)
  if(NOT EXISTS ${DATA}/${file})
    message(FATAL_ERROR "${DATA}/${file} is missing (Debian's unicode-data package; scripts/setup installs it)")
  endif()
endforeach()

# code;name;category;...;upper;lower;title — the lines with a lower-case mapping.
string(REPEAT "[^;]*;" 12 twelve_fields)
file(STRINGS ${DATA}/UnicodeData.txt simple_lines REGEX "^[0-9A-F]+;${twelve_fields}[0-9A-F]+;")
set(simple "")
set(simple_count 0)
foreach(line ${simple_lines})
  string(REGEX MATCH "^([0-9A-F]+);${twelve_fields}([0-9A-F]+);" fields "${line}")
  string(APPEND simple "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
  math(EXPR simple_count "${simple_count} + 1")
endforeach()

# code; lower; title; upper; # comment — no condition field before the comment.
file(STRINGS ${DATA}/SpecialCasing.txt special_lines REGEX "^[0-9A-F]+; [0-9A-F ]*; [0-9A-F ]*; [0-9A-F ]*; #")
set(special "")
set(special_count 0)
foreach(line ${special_lines})
  string(REGEX MATCH "^([0-9A-F]+); ([0-9A-F ]*);" fields "${line}")
  set(code ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" lower)
  if(NOT lower MATCHES " ")
    continue()  # one to one: UnicodeData.txt has it already
  endif()
  string(REPLACE " " ";" lower_list "${lower}")
  list(LENGTH lower_list lower_length)
  if(lower_length GREATER 3)
    message(FATAL_ERROR "SpecialCasing.txt lowers ${code} to more than three characters")
  endif()
  set(units "")
  foreach(unit ${lower_list})
    string(APPEND units "0x${unit}, ")
  endforeach()
  string(APPEND special "    {0x${code}, ${lower_length}, {${units}}},\n")
  math(EXPR special_count "${special_count} + 1")
endforeach()
if(simple_count LESS 1000 OR special_count LESS 1)
  message(FATAL_ERROR "${DATA} holds ${simple_count} simple and ${special_count} special lower-case mappings")
endif()

file(WRITE ${OUT}.tmp "// Generated from UnicodeData.txt and SpecialCasing.txt by cmake/unicode_lower_table.cmake.\n"
     "#include \"core/unicode_lower_table.h\"\n\nnamespace kova::text::lower_table {\n\n"
     "const SimpleLower kSimple[] = {\n${simple}};\n"
     "const std::size_t kSimpleCount = ${simple_count};\n\n"
     "const SpecialLower kSpecial[] = {\n${special}};\n"
     "const std::size_t kSpecialCount = ${special_count};\n\n"
     "}  // namespace kova::text::lower_table\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
