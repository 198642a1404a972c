cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DBINARY=<exe> [-DEXTRA_ALLOWED=<a.dll;b.dll>] -P check_imports.cmake
# Fails unless the program imports system DLLs only: vendor runtimes
# (NVENC, AMF, oneVPL, the Media SDK) and Media Foundation are loaded at run
# time, so that a machine without them still starts the program.
execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${BINARY} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(allowed kernel32.dll user32.dll gdi32.dll ole32.dll oleaut32.dll advapi32.dll shell32.dll
  msvcrt.dll ws2_32.dll winmm.dll avrt.dll setupapi.dll bcrypt.dll psapi.dll d3d11.dll dxgi.dll
  ${EXTRA_ALLOWED})
set(found "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND found ${name})
  if(NOT name IN_LIST allowed AND NOT name MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${BINARY} imports ${name}, which is not a system DLL the program may load at start-up")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "no imports found in ${BINARY}")
endif()
message(STATUS "imports: ${found}")
