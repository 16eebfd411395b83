# Run by `cmake --install` (see install(CODE) in ../CMakeLists.txt), under the prefix given then:
# writes the desktop entry and the file managers' "Remove BOM (Velmora)" actions with the path of
# the installed executable, quoted the way each of them reads it, installs them, and refreshes
# the desktop database of the prefix.
# Set by the caller: velmora_desktop_source_dir (this folder), velmora_desktop_work_dir (a folder
# in the build tree), velmora_bindir and velmora_datadir (as GNUInstallDirs gives them).

function(velmora_installed_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The program of an Exec line, as freedesktop.org's desktop-entry format reads it (the desktop entry,
# Dolphin) and as Nemo, PCManFM-Qt and Caja do (GLib's shell parser after the key file's
# unescaping): in double quotes with \ " ` $ escaped, % doubled since field codes are expanded
# before the line is split, then the key file's escapes for a string value.
function(velmora_exec_program out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "`" "\\`" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "%" "%%" value "\"${value}\"")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One word for /bin/sh: in single quotes, each ' closed, escaped and opened again.
function(velmora_shell_word out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()

velmora_installed_dir(velmora_installed_bindir "${velmora_bindir}")
velmora_installed_dir(velmora_installed_datadir "${velmora_datadir}")
set(velmora_executable "${velmora_installed_bindir}/velmora")

if(velmora_executable MATCHES "%")
  message(WARNING "The installed program's path has a %: GLib, the launcher of GNOME, Cinnamon "
    "and Xfce, looks for the program of a desktop entry before it turns %% into %, finds none "
    "and leaves the applications menu's Velmora out")
endif()
velmora_exec_program(velmora_exec_program "${velmora_executable}")
velmora_shell_word(velmora_shell_program "${velmora_executable}")
# Thunar expands its field codes (%% for %) in the command, which /bin/sh then runs; the
# command is the text of an XML element.
string(REPLACE "%" "%%" velmora_thunar_program "${velmora_shell_program}")
string(REPLACE "&" "&amp;" velmora_thunar_program "${velmora_thunar_program}")
string(REPLACE "<" "&lt;" velmora_thunar_program "${velmora_thunar_program}")
string(REPLACE ">" "&gt;" velmora_thunar_program "${velmora_thunar_program}")

# The files are written afresh for each installation, in a folder of this run's own.
string(RANDOM LENGTH 12 velmora_run)
set(velmora_work "${velmora_desktop_work_dir}/install-${velmora_run}")
file(REMOVE_RECURSE "${velmora_work}")
set(velmora_src "${velmora_desktop_source_dir}")
configure_file("${velmora_src}/velmora.desktop.in"
  "${velmora_work}/applications/velmora.desktop" @ONLY)
configure_file("${velmora_src}/nautilus-script.in"
  "${velmora_work}/nautilus/Remove BOM (Velmora)" @ONLY)
configure_file("${velmora_src}/velmora-remove-bom.nemo_action.in"
  "${velmora_work}/nemo/velmora-remove-bom.nemo_action" @ONLY)
configure_file("${velmora_src}/velmora-remove-bom.desktop.in"
  "${velmora_work}/dolphin/velmora-remove-bom.desktop" @ONLY)
configure_file("${velmora_src}/file-manager-action.desktop.in"
  "${velmora_work}/file-manager/velmora-remove-bom.desktop" @ONLY)
configure_file("${velmora_src}/thunar-uca-action.xml.in"
  "${velmora_work}/thunar/uca-action.xml" @ONLY)

set(velmora_executable_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(velmora_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(velmora_share "${velmora_installed_datadir}")
# The applications menu's entry.
file(INSTALL "${velmora_work}/applications/velmora.desktop"
  DESTINATION "${velmora_share}/applications" FILE_PERMISSIONS ${velmora_file_mode})
# Nautilus reads ~/.local/share/nautilus/scripts only: a ready script for each user to link.
file(INSTALL "${velmora_work}/nautilus/Remove BOM (Velmora)"
  DESTINATION "${velmora_share}/velmora/nautilus-scripts" FILE_PERMISSIONS ${velmora_executable_mode})
# Nemo reads nemo/actions in every XDG data folder.
file(INSTALL "${velmora_work}/nemo/velmora-remove-bom.nemo_action"
  DESTINATION "${velmora_share}/nemo/actions" FILE_PERMISSIONS ${velmora_file_mode})
# Dolphin: KDE Frameworks 5 reads kservices5/ServiceMenus, 5.85 and 6 kio/servicemenus, where a
# service menu outside the system's own folders runs only when it is executable.
file(INSTALL "${velmora_work}/dolphin/velmora-remove-bom.desktop"
  DESTINATION "${velmora_share}/kservices5/ServiceMenus" FILE_PERMISSIONS ${velmora_executable_mode})
file(INSTALL "${velmora_work}/dolphin/velmora-remove-bom.desktop"
  DESTINATION "${velmora_share}/kio/servicemenus" FILE_PERMISSIONS ${velmora_executable_mode})
# PCManFM-Qt and Caja's actions extension read file-manager/actions in every XDG data folder.
file(INSTALL "${velmora_work}/file-manager/velmora-remove-bom.desktop"
  DESTINATION "${velmora_share}/file-manager/actions" FILE_PERMISSIONS ${velmora_file_mode})
# Thunar reads ~/.config/Thunar/uca.xml only: an action for each user to add there.
file(INSTALL "${velmora_work}/thunar/uca-action.xml"
  DESTINATION "${velmora_share}/velmora/thunar" FILE_PERMISSIONS ${velmora_file_mode})
file(REMOVE_RECURSE "${velmora_work}")

# The desktop database of the prefix, so that no cache left from an earlier installation still
# names Velmora for a type. Into a staging folder (DESTDIR) it is not written: the package's own
# hooks refresh the database where it is installed, and a cache of its own would clash there.
set(velmora_applications "${velmora_share}/applications")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Not refreshing the desktop database of ${velmora_applications}: DESTDIR is set")
else()
  find_program(velmora_update_desktop_database update-desktop-database NO_CACHE)
  if(velmora_update_desktop_database)
    execute_process(COMMAND "${velmora_update_desktop_database}" -q "${velmora_applications}"
      RESULT_VARIABLE velmora_result)
    if(velmora_result EQUAL 0)
      message(STATUS "Refreshed the desktop database of ${velmora_applications}")
    else()
      message(WARNING "update-desktop-database ${velmora_applications} failed (${velmora_result}); "
        "the installation is complete all the same")
    endif()
  else()
    message(STATUS "update-desktop-database not found: the desktop database of "
      "${velmora_applications} is left as it is")
  endif()
endif()
message(STATUS "Nautilus and Thunar offer \"Remove BOM (Velmora)\" after a step of each user's "
  "own: see Installing in Velmora's README")
