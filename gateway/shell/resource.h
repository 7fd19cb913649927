// Resource numbers of Ferrow.exe. windres reads this file too, so it holds #defines only.
#pragma once

// Main frame: menu, keys and program icon.
#define IDR_MAINFRAME               101
// The tray icon's menu ("显示", "退出").
#define IDR_TRAY_MENU               4
#define IDD_ABOUTBOX                100

// Image lists of the views (cells of 16, 14 and 16 pixels; magenta is transparent).
#define IDB_GROUP_TREE              147
#define IDB_ITEM_LIST               148
#define IDB_EVENT_LOG               150
// Drawn stretched over the uplink view.
#define IDB_UPLINK_BACKGROUND       215
// Tray pictures 1 (no link), 2 (linked, run mode) and 3 (linked, configuration mode).
#define IDI_TRAY_IDLE               282
#define IDI_TRAY_LINKED             283
#define IDI_TRAY_CONFIGURING        285

// Controls of the about box.
#define IDC_ABOUT_PRODUCT           1001
#define IDC_ABOUT_VERSION           1002
#define IDC_ABOUT_COPYRIGHT         1003
#define IDC_ABOUT_DESCRIPTION       1004

// Commands.
#define ID_RUN_MODE                 182
#define ID_CONFIGURATION_MODE       183
#define ID_LOGIN                    185
#define ID_NEW_CONNECTION           32771
#define ID_NEW_GROUP                32772
#define ID_NEW_ITEM                 32773
#define ID_PROPERTIES               32774
#define ID_DELETE                   32775
#define ID_CLEAR_MESSAGES           32805
#define ID_ERRORS_ONLY              32806
#define ID_PRINT_PREVIEW            32815
#define ID_SHOW_WINDOW              32832
#define ID_EXIT_COMPLETELY          32834
#define ID_ALWAYS_ON_TOP            32843
#define ID_EXPORT_HASH_TABLE        32856
#define ID_FILE_NEW                 57600
#define ID_FILE_OPEN                57601
#define ID_FILE_SAVE                57603
#define ID_FILE_PRINT_SETUP         57606
#define ID_EDIT_COPY                57634
#define ID_EDIT_CUT                 57635
#define ID_EDIT_PASTE               57637
#define ID_EDIT_UNDO                57643
#define ID_APP_ABOUT                57664
#define ID_APP_EXIT                 57665
#define ID_NEXT_PANE                57680
#define ID_PREV_PANE                57681

// Texts.
#define IDS_ITEM_COUNT              5002
// The event log's information entry for a status text of the data centre's link.
#define IDS_EVENT_LINK_STATUS       15100
#define IDS_COMPANY_KEY             20001
#define IDS_APPLICATION_NAME        20002
#define IDS_PRODUCT_NAME            20003
#define IDS_PRODUCT_VERSION         20004
#define IDS_COPYRIGHT               20005
#define IDS_DESCRIPTION             20006
#define IDS_COMPANY_NAME            20007
#define IDS_SOCKETS_FAILED          20010
#define IDS_MAIN_TITLE              20011
#define IDS_TRAY_TIP                20012
#define IDS_READY                   57345
