// Resource numbers of Harlin.exe. windres reads this file too, so it holds #defines only.
#pragma once

// Main frame: menu, keys, program icon and document strings.
#define IDR_MAINFRAME               128
// The tray icon's menu ("显示", "退出").
#define IDR_TRAY_MENU               4
#define IDD_ABOUTBOX                100
// The data-centre login dialog and its controls.
#define IDD_FTLOGIN                 120
#define IDC_CENTRE_CODE             121
#define IDC_USER_NAME               122
#define IDC_LOGIN_OK                123

// Image lists of the tree (cells of 16 pixels) and the list (14 pixels); magenta is transparent.
#define IDB_GROUP_TREE              147
#define IDB_TAG_LIST                148
// Tray pictures 1 (no handshake), 2 (logged in) and 3 (handshake, not logged in).
#define IDI_TRAY_IDLE               282
#define IDI_TRAY_LINKED             283
#define IDI_TRAY_CONFIGURING        285

// Controls of the about box.
#define IDC_ABOUT_PRODUCT           1001
#define IDC_ABOUT_VERSION           1002

// Commands.
#define ID_LOGIN                    110
#define ID_SPARE                    111
#define ID_IMPORT_HASH_TABLE        32772
#define ID_SHOW_WINDOW              32832
#define ID_EXIT_COMPLETELY          32834
#define ID_FILE_OPEN                57601
#define ID_EDIT_COPY                57634
#define ID_EDIT_CUT                 57635
#define ID_EDIT_PASTE               57637
#define ID_EDIT_UNDO                57643
#define ID_APP_ABOUT                57664
#define ID_APP_EXIT                 57665
#define ID_NEXT_PANE                57680
#define ID_PREV_PANE                57681
#define ID_VIEW_TOOLBAR             59392
#define ID_VIEW_STATUS_BAR          59393

// Texts.
#define IDS_APP_TITLE               57344
#define IDS_READY                   57345
#define IDS_SOCKETS_FAILED          20010
#define IDS_MAIN_TITLE              20011
#define IDS_TRAY_TIP                20012
#define IDS_PRODUCT_NAME            20013
#define IDS_PRODUCT_VERSION         20014
