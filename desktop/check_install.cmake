# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Installs the build into a fresh prefix and checks that every file a desktop user needs is
# there. Run with -DBUILD_DIR, -DPREFIX, -DBINDIR, -DDATADIR and -DMANDIR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(missing "")
foreach(path
        "${BINDIR}/vx62-control"
        "${BINDIR}/vx62-sim"
        "${BINDIR}/vx62"
        "${DATADIR}/applications/vx62-control.desktop"
        "${DATADIR}/icons/hicolor/scalable/apps/vx62-control.svg"
        "${MANDIR}/man1/vx62-control.1"
        "${MANDIR}/man1/vx62-sim.1"
        "${MANDIR}/man1/vx62.1"
        "${DATADIR}/metainfo/org.example.vx62_control.metainfo.xml")
    if(NOT EXISTS "${PREFIX}/${path}")
        string(APPEND missing "\n  ${path}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "not installed under ${PREFIX}:${missing}")
endif()

# The programs run from where they were installed.
foreach(program vx62-control vx62-sim vx62)
    execute_process(COMMAND "${PREFIX}/${BINDIR}/${program}" --version
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR NOT output MATCHES "^${program} ")
        message(FATAL_ERROR "${BINDIR}/${program} --version gave ${result}: ${output}${errors}")
    endif()
endforeach()

# The menu entry starts the installed program and shows the installed icon, by name.
file(STRINGS "${PREFIX}/${DATADIR}/applications/vx62-control.desktop" entry)
foreach(line "Exec=vx62-control" "Icon=vx62-control")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "the menu entry lacks \"${line}\"")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
