#pragma once
// Resource numbers of the dialog templates and their controls. Plain #defines: the resource
// compiler reads this file too.

#define IDD_OPTIONS 101
#define IDD_FILE_INFO 102
#define IDD_FILE_CONFIRM 103

#define IDC_REMOVE_BOM 1001
#define IDC_SHOW_INFO 1003
#define IDC_FILE_PATH 1004
#define IDC_ENUM_FILES 1005
#define IDC_BOM_TYPE 1005

#define IDC_SKIP 2
#define IDC_ABORT 3
#define IDC_STATIC (-1)
