# Turns the trust folder's list of RPM file names known to ship unsigned (one name a line, in the
# order and with the repetitions the agent keeps) into the rows of the agent's fixed list.
#   cmake -DINPUT=<knownUnsignedRpms.txt> -DOUTPUT=<rows file> -P known-unsigned-rpms.cmake
# Every row must be a bare RPM file name; anything else stops the build.
file(READ "${INPUT}" text)
string(REPLACE "\r" "" text "${text}")
if(text MATCHES "[;\\\\\"]")
  message(FATAL_ERROR "${INPUT}: a row holds a character that no RPM file name has")
endif()
string(REPLACE "\n" ";" rows "${text}")
set(out "// Generated from ${INPUT} by known-unsigned-rpms.cmake; rows of a QStringList.\n")
foreach(row IN LISTS rows)
  if(row STREQUAL "")
    continue()
  endif()
  if(NOT row MATCHES "^[A-Za-z0-9][A-Za-z0-9._+~^-]*\\.rpm$")
    message(FATAL_ERROR "${INPUT}: \"${row}\" is not a bare RPM file name")
  endif()
  string(APPEND out "QStringLiteral(\"${row}\"),\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${out}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
