// Identifiers of the window's resources, shared by MainForm.rc and the code.
#pragma once

#define IDI_DAZEDUZARO 1
#define IDD_MAINFORM 100

#define IDC_BTN_ZAPSATPROGRAM 1001
#define IDC_BTN_PRERUSIT 1002
#define IDC_CMB_COMPORT 1003
#define IDC_LABEL1 1004
#define IDC_GAU_PRUBEH 1005
#define IDC_LBL_VYROBNICISLO 1006
#define IDC_LBL_DATUMVYROBY 1007
#define IDC_HHALED1 1008
#define IDC_STATUSBAR 1009
