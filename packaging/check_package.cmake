# SPDX-FileCopyrightText: 2026 The vx62 developers
# SPDX-License-Identifier: GPL-3.0-or-later

# Makes the package from the build tree, unpacks it into a scratch root and checks what is
# in it; then runs the programs from there. Run with -DCPACK, -DBUILD_DIR, -DSCRATCH and
# -DWITH_CLI and -DWITH_DAEMON (whether the build has the command-line tool, the daemon).
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
run("${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${SCRATCH}/out")
file(GLOB debs "${SCRATCH}/out/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package, found: ${debs}")
endif()

# Lintian finds no errors (its warnings are for scripts/package to show).
find_program(LINTIAN lintian)
if(LINTIAN)
    run("${LINTIAN}" --fail-on error "${debs}")
endif()

# Dependencies come from the programs' libraries, not from a list kept by hand.
run(dpkg-deb --field "${debs}" Package Version Depends)
foreach(field "Package: vx62-control" "Version: 1.40" "libqt6core6" "libqt6widgets6"
              "libqt6serialport6" "libqt6network6" "libtelnet" "libc6")
    string(FIND "${output}" "${field}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the control fields lack \"${field}\":\n${output}")
    endif()
endforeach()

set(root "${SCRATCH}/root")
run(dpkg -x "${debs}" "${root}")
set(expected
    usr/bin/vx62-control
    usr/bin/vx62-sim
    usr/lib/vx62-control/vx62-network.so
    usr/share/applications/vx62-control.desktop
    usr/share/icons/hicolor/scalable/apps/vx62-control.svg
    usr/share/man/man1/vx62-control.1.gz
    usr/share/man/man1/vx62-sim.1.gz
    usr/share/metainfo/org.example.vx62_control.metainfo.xml
    usr/share/doc/vx62-control/copyright
    usr/share/doc/vx62-control/changelog.gz)
if(WITH_CLI)
    list(APPEND expected usr/bin/vx62)
endif()
if(WITH_DAEMON)
    list(APPEND expected usr/sbin/vx62d usr/share/man/man8/vx62d.8.gz
         usr/lib/systemd/system/vx62d.service usr/lib/sysusers.d/vx62d.conf
         usr/lib/modules-load.d/vx62d.conf
         usr/share/doc/vx62-control/examples/vx62d.conf
         usr/share/doc/vx62-control/examples/vx62d.rules.yml)
endif()
file(GLOB_RECURSE found RELATIVE "${root}" "${root}/*")
set(missing "")
foreach(path IN LISTS expected)
    if(NOT path IN_LIST found)
        string(APPEND missing "\n  ${path}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "not in the package:${missing}")
endif()
foreach(path IN LISTS found)
    if(NOT path MATCHES "^usr/" OR path MATCHES "^usr/share/man/.*[^z]$")
        message(FATAL_ERROR "out of place in the package: ${path}")
    endif()
endforeach()

# Manual pages are compressed and still read as manual pages (after their comment lines).
run(gzip -dc "${root}/usr/share/man/man1/vx62-sim.1.gz")
if(NOT output MATCHES "^(\\.\\\\\"[^\n]*\n)*\\.TH VX62-SIM 1")
    message(FATAL_ERROR "vx62-sim.1.gz is no manual page")
endif()

run("${root}/usr/bin/vx62-control" --version)
if(NOT output MATCHES "^vx62-control 1\\.40\n")
    message(FATAL_ERROR "the installed vx62-control --version said: ${output}")
endif()
run("${root}/usr/bin/vx62-sim" --help)
if(NOT output MATCHES "--delay")
    message(FATAL_ERROR "the installed vx62-sim --help said: ${output}")
endif()
if(WITH_CLI)
    run("${root}/usr/bin/vx62" --help)
endif()
if(WITH_DAEMON)
    # The shipped example passes the daemon's own check.
    run("${root}/usr/sbin/vx62d" --check-config --config
        "${root}/usr/share/doc/vx62-control/examples/vx62d.conf")
    if(NOT output MATCHES "^room-12: ")
        message(FATAL_ERROR "the installed vx62d --check-config said: ${output}")
    endif()
    run(dpkg-deb --info "${debs}" postinst)
endif()
file(REMOVE_RECURSE "${SCRATCH}")
