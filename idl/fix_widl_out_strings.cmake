# Corrects the widl -Oicf proxy output for returned strings, between widl and the compiler.
#
#   cmake -DINPUT=<raw _p.c> -DOUTPUT=<fixed _p.c> -DEXPECT=<Interface::Method/param,...> -P this
#
# The fault (widl 7.0 and 8.0): for an "[out, string] LPWSTR *" parameter widl writes the right
# parameter flags (out, server allocation size 8) but points the type offset at the pointee, the
# "FC_OP [simple_pointer] -> FC_C_WSTRING" entry, instead of at the entry 4 bytes before it:
#
#   T-4:  0x11, 0x14, NdrFcShort(0x2)   FC_RP [allocated_on_stack] [pointer_deref], pointee at T
#   T:    0x13, 0x08                    FC_OP [simple_pointer]
#   T+2:  0x25                          FC_C_WSTRING
#
# The interpreter then marshals the string as if the LPWSTR* itself were the string pointer:
# under Wine the call returns S_OK and the client receives NULL or garbage. The fix points each
# such parameter at T-4, which is what the format string already describes for it.
#
# The script is strict on purpose. It stops the build when
#   - a parameter named in EXPECT does not show the fault (a newer widl may have fixed it, or the
#     output changed shape: look at the generated file before changing anything here);
#   - a parameter not named in EXPECT shows the fault (a new method returns a string: add it);
#   - after the fix, any out-parameter with a server-side allocation does not point at an
#     FC_RP [allocated_on_stack] entry (some other layout this script does not know). This also
#     catches widl's related slip with a redundant [string] on an "LPWSTR **" array parameter,
#     which opcda.idl avoids (see LookupItemIDs there).
cmake_minimum_required(VERSION 3.20)

foreach(var INPUT OUTPUT EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fix_widl_out_strings: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" EXPECT "${EXPECT}")
file(READ "${INPUT}" source)

# The body of a format string definition: the text between "{\n    0,\n    {\n" and "\n    }\n};".
function(format_string_body kind out_body)
  set(head "static const MIDL_${kind}_FORMAT_STRING __MIDL_")
  string(FIND "${source}" "${head}" at)
  # Skip the forward declaration: the definition is the occurrence followed by " =".
  while(at GREATER -1)
    string(SUBSTRING "${source}" ${at} 120 probe)
    if(probe MATCHES "^static const MIDL_${kind}_FORMAT_STRING __MIDL_[A-Za-z]+FormatString =")
      break()
    endif()
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${source}" ${next} -1 rest)
    string(FIND "${rest}" "${head}" rel)
    if(rel EQUAL -1)
      set(at -1)
    else()
      math(EXPR at "${next} + ${rel}")
    endif()
  endwhile()
  if(at EQUAL -1)
    message(FATAL_ERROR "fix_widl_out_strings: no ${kind} format string in ${INPUT}")
  endif()
  string(SUBSTRING "${source}" ${at} -1 rest)
  string(FIND "${rest}" "\n};" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  set(${out_body} "${body}" PARENT_SCOPE)
endfunction()

# The type format string as a list of byte values, index = type offset.
format_string_body(TYPE type_body)
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" type_code "${type_body}")
# Drop the declaration line and the leading "0," (the Pad member), keep the Format initialiser.
string(FIND "${type_code}" "{" brace)
math(EXPR brace "${brace} + 1")
string(SUBSTRING "${type_code}" ${brace} -1 type_code)
string(FIND "${type_code}" "{" brace)
math(EXPR brace "${brace} + 1")
string(SUBSTRING "${type_code}" ${brace} -1 type_code)
string(REGEX MATCHALL "NdrFcShort\\(0x[0-9a-fA-F]+\\)|NdrFcLong\\(0x[0-9a-fA-F]+\\)|0x[0-9a-fA-F]+"
       tokens "${type_code}")
set(type_bytes)
foreach(token IN LISTS tokens)
  if(token MATCHES "^NdrFcShort\\((0x[0-9a-fA-F]+)\\)$")
    math(EXPR v "${CMAKE_MATCH_1}")
    math(EXPR b0 "${v} & 0xff")
    math(EXPR b1 "(${v} >> 8) & 0xff")
    list(APPEND type_bytes ${b0} ${b1})
  elseif(token MATCHES "^NdrFcLong\\((0x[0-9a-fA-F]+)\\)$")
    math(EXPR v "${CMAKE_MATCH_1}")
    foreach(shift 0 8 16 24)
      math(EXPR b "(${v} >> ${shift}) & 0xff")
      list(APPEND type_bytes ${b})
    endforeach()
  else()
    math(EXPR b "${token}")
    list(APPEND type_bytes ${b})
  endif()
endforeach()
list(LENGTH type_bytes type_length)

function(type_byte offset out)
  if(offset LESS 0 OR offset GREATER_EQUAL type_length)
    set(${out} -1 PARENT_SCOPE)
  else()
    list(GET type_bytes ${offset} b)
    set(${out} ${b} PARENT_SCOPE)
  endif()
endfunction()

# Cross-check the byte count against widl's own offset comments ("/* 2412 (LPWSTR **) */"): if
# they disagree, the tokenizer above misread the file and no offset can be trusted.
string(REGEX MATCHALL "\n/\\* [0-9]+ [^\n]*\\*/" offset_comments "${type_body}")
list(GET offset_comments -1 last_comment)
string(REGEX MATCH "[0-9]+" last_commented "${last_comment}")
if(NOT last_commented LESS type_length)
  message(FATAL_ERROR "fix_widl_out_strings: type format string of ${INPUT} parsed as "
                      "${type_length} bytes, but widl marks an entry at ${last_commented}")
endif()

# Parameters of the procedure format string, each as its comment line plus its three lines
# (flags, stack offset, type offset or base type), with the procedure it belongs to.
format_string_body(PROC proc_body)
string(REGEX MATCHALL
       "/\\* [0-9]+ \\(procedure [^)]*\\) \\*/|/\\* [0-9]+ \\(parameter [^)]*\\) \\*/\n[^\n]*\n[^\n]*\n[^\n]*"
       records "${proc_body}")

set(fixed_source "${source}")
set(found)
set(procedure "")
foreach(record IN LISTS records)
  if(record MATCHES "^/\\* [0-9]+ \\(procedure ([^)]*)\\) \\*/$")
    set(procedure "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT record MATCHES "^/\\* [0-9]+ \\(parameter ([^)]*)\\) \\*/\n[ \t]*NdrFcShort\\((0x[0-9a-fA-F]+)\\),[^\n]*\n[^\n]*\n([^\n]*)$")
    message(FATAL_ERROR "fix_widl_out_strings: cannot read parameter record in ${INPUT}:\n${record}")
  endif()
  set(param "${CMAKE_MATCH_1}")
  set(type_line "${CMAKE_MATCH_3}")
  math(EXPR flags "${CMAKE_MATCH_2}")
  math(EXPR is_out "${flags} & 0x10")
  math(EXPR is_base "${flags} & 0x40")
  math(EXPR is_simple_ref "${flags} & 0x100")
  math(EXPR server_alloc "(${flags} >> 13) & 7")
  # Base types and simple reference pointers (their type offset names the pointee by design) are
  # not affected; only pointers that the server allocates on its stack are.
  if(is_out EQUAL 0 OR NOT is_base EQUAL 0 OR NOT is_simple_ref EQUAL 0 OR server_alloc EQUAL 0)
    continue()
  endif()
  if(NOT type_line MATCHES "^([ \t]*)NdrFcShort\\((0x[0-9a-fA-F]+)\\),[ \t]*/\\* type offset = ([0-9]+)[^*]*\\*/$")
    message(FATAL_ERROR "fix_widl_out_strings: ${procedure}/${param}: no type offset in\n${record}")
  endif()
  set(indent "${CMAKE_MATCH_1}")
  math(EXPR target "${CMAKE_MATCH_2}")
  set(name "${procedure}/${param}")

  # The faulty shape, byte by byte.
  math(EXPR before "${target} - 4")
  set(shape)
  foreach(i RANGE -4 2)
    math(EXPR at "${target} + ${i}")
    type_byte(${at} b)
    list(APPEND shape ${b})
  endforeach()
  # 0x11 0x14 0x02 0x00 | 0x13 0x08 | FC_C_WSTRING (0x25) or FC_C_CSTRING (0x22)
  set(faulty FALSE)
  if(shape MATCHES "^17;20;2;0;19;8;(37|34)$")
    set(faulty TRUE)
  endif()

  list(FIND EXPECT "${name}" expected_at)
  if(faulty)
    if(expected_at EQUAL -1)
      message(FATAL_ERROR "fix_widl_out_strings [unlisted-string]: ${name} returns a string with widl's wrong type "
                          "offset but is not listed in EXPECT (idl/CMakeLists.txt): add it")
    endif()
    list(APPEND found "${name}")
    math(EXPR fixed_hex "${before}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "${type_line}"
           "${indent}NdrFcShort(${fixed_hex}),\t/* type offset = ${before} (was ${target}: fixed for widl) */"
           fixed_record "${record}")
    string(REPLACE "${record}" "${fixed_record}" fixed_source "${fixed_source}")
    set(target ${before})
  elseif(NOT expected_at EQUAL -1)
    message(FATAL_ERROR "fix_widl_out_strings [fault-absent]: ${name} is listed in EXPECT but its type offset "
                        "${target} does not show the known widl fault (bytes from offset ${before}: "
                        "${shape}). widl's output changed: check the generated file by hand.")
  endif()

  # Every out-parameter that the server allocates on its stack must start at an FC_RP with the
  # allocated_on_stack flag; anything else is a layout this script has not been checked against.
  type_byte(${target} b0)
  math(EXPR at "${target} + 1")
  type_byte(${at} b1)
  math(EXPR on_stack "${b1} & 0x04")
  if(NOT b0 EQUAL 17 OR on_stack EQUAL 0)
    message(FATAL_ERROR "fix_widl_out_strings: ${name}: type offset ${target} is not an "
                        "FC_RP [allocated_on_stack] entry (bytes ${b0} ${b1})")
  endif()
endforeach()

foreach(name IN LISTS EXPECT)
  list(FIND found "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fix_widl_out_strings: ${name} (listed in EXPECT) is not a parameter of ${INPUT}")
  endif()
endforeach()

file(WRITE "${OUTPUT}.tmp" "${fixed_source}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
