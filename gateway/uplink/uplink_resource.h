// Resource numbers of the uplink's login dialog. windres reads this file too, so it holds
// #defines only; the numbers do not clash with those of gateway/shell/resource.h.
#pragma once

#define IDD_USER_LOGIN              214
#define IDC_LOGIN_USER_NAME         122
#define IDC_LOGIN_FACTORY_CODE      123
#define IDC_LOGIN_CONFIRM           1090
