# The Windows program: the console logic over the system's own dialogs,
# controls, timers and Winsock, with its windows and texts as compiled
# resources. The resource script is written by korrin-rc of a native build
# (KORRIN_RC_TOOL) from the same templates and string table the Linux build
# uses. scripts/windows-build.sh sets all this up.
enable_language(RC)
set(KORRIN_RC_TOOL "" CACHE FILEPATH "korrin-rc of a native build")
if(NOT EXISTS "${KORRIN_RC_TOOL}")
    message(FATAL_ERROR "KORRIN_RC_TOOL must name korrin-rc of a native build")
endif()


add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/korrin.rc ${CMAKE_BINARY_DIR}/korrin.ico
    COMMAND ${KORRIN_RC_TOOL} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/resources/korrin.manifest
    DEPENDS ${KORRIN_RC_TOOL} ${CMAKE_SOURCE_DIR}/resources/korrin.manifest
    COMMENT "Writing the resource script")

# The entry point goes into the program itself, where the C runtime's start-up
# code finds it.
set(KORRIN_ENTRY_POINT ${CMAKE_SOURCE_DIR}/console/entry_point.cpp)
list(REMOVE_ITEM KORRIN_LOGIC_SOURCES console/entry_point.cpp)
# The templates go in as data too: the console names each control for
# screen readers after the label that names it on screen, and the controls
# answer the readers themselves.
add_library(korrin_logic STATIC ${KORRIN_LOGIC_SOURCES}
    ${CMAKE_SOURCE_DIR}/platform/win32_accessibility.cpp)
target_include_directories(korrin_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korrin_logic PUBLIC korrin_protocol korrin_resources ws2_32 gdi32 user32 comctl32 oleacc ole32 oleaut32 uuid)

add_executable(korrin WIN32 ${KORRIN_ENTRY_POINT} ${CMAKE_BINARY_DIR}/korrin.rc)
target_link_libraries(korrin PRIVATE korrin_logic)
set_source_files_properties(${CMAKE_BINARY_DIR}/korrin.rc PROPERTIES OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/korrin.ico)

# The operator scenarios against Windows itself, with GoogleTest built for
# Windows from Debian's sources. scripts/windows-tests.sh runs them under Wine.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_executable(korrin_scenarios
    tests/scenarios/win32_main.cpp
    tests/scenarios/scenarios.cpp
    tests/scenarios/scenario_test.cpp
    tests/scenarios/closing_test.cpp
    ${KORRIN_ENTRY_POINT}
    tests/support/loopback.cpp
    tests/support/scripted_unit.cpp
    tests/scenarios/operator_win32.cpp
    tests/scenarios/seen_boxes.cpp
    ${CMAKE_BINARY_DIR}/korrin.rc)
target_link_libraries(korrin_scenarios PRIVATE korrin_logic korrin_simulated_unit gtest)

# The release for Windows (scripts/release.sh): a portable zip and a per-user
# installer made with NSIS, each holding the four programs, stripped, and
# README.txt.
set(release_folder ${CMAKE_BINARY_DIR}/release)
set(portable_name korrin-${PROJECT_VERSION})
set(portable_zip ${release_folder}/korrin-${PROJECT_VERSION}-windows-x64.zip)
set(installer ${release_folder}/korrin-${PROJECT_VERSION}-setup.exe)
configure_file(${CMAKE_SOURCE_DIR}/packaging/README.txt.in ${release_folder}/${portable_name}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
find_program(KORRIN_MAKENSIS makensis)
add_custom_command(
    OUTPUT ${portable_zip} ${installer}
    COMMAND ${CMAKE_STRIP} -o ${portable_name}/korrin.exe $<TARGET_FILE:korrin>
    COMMAND ${CMAKE_STRIP} -o ${portable_name}/korrin-sim.exe $<TARGET_FILE:korrin-sim>
    COMMAND ${CMAKE_STRIP} -o ${portable_name}/korrin-cli.exe $<TARGET_FILE:korrin-cli>
    COMMAND ${CMAKE_STRIP} -o ${portable_name}/korrin-exporter.exe $<TARGET_FILE:korrin-exporter>
    COMMAND ${CMAKE_COMMAND} -E tar cf ${portable_zip} --format=zip ${portable_name}
    COMMAND ${KORRIN_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPUBLISHER=${KORRIN_PUBLISHER}
            -DPROGRAMS=${release_folder}/${portable_name} -DICON=${CMAKE_BINARY_DIR}/korrin.ico
            -DOUTFILE=${installer} ${CMAKE_SOURCE_DIR}/packaging/korrin.nsi
    WORKING_DIRECTORY ${release_folder}
    DEPENDS korrin korrin-sim korrin-cli korrin-exporter ${CMAKE_BINARY_DIR}/korrin.ico
            ${release_folder}/${portable_name}/README.txt ${CMAKE_SOURCE_DIR}/packaging/korrin.nsi
    COMMENT "Making the portable zip and the installer"
    VERBATIM)
add_custom_target(windows-release DEPENDS ${portable_zip} ${installer})
