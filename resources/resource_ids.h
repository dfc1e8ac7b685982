// Numbers of the window templates, controls and texts. Plain #defines so that a
// resource compiler can read this file as well as C++.
#pragma once

// Window templates
#define IDD_MAIN_WINDOW 101
#define IDD_IO_PANEL 122
#define IDD_INPUT_PANEL 123

// Main window controls
#define IDC_ADDRESS 1001
#define IDC_PORT 1002
#define IDC_CONNECT 1003
#define IDC_UNIT_ID 1004
#define IDC_MODEL_NAME 1005
#define IDC_PULSE_MODE 1006
#define IDC_PULSE_MODE_SWITCH 1007
#define IDC_PULSE_INPUT 1008
#define IDC_EDGE 1009
#define IDC_MEASUREMENT_TIME 1010
#define IDC_CHATTERING 1011
#define IDC_SETUP_RECEIVE 1012
#define IDC_SETUP_SEND 1013
#define IDC_CONTINUOUS_STATUS 1014
#define IDC_CONTINUOUS_SWITCH 1015
#define IDC_COUNT_INTERVAL 1016
#define IDC_COUNT_AUTO 1017
#define IDC_COUNT_RECEIVE 1018
#define IDC_COUNT 1019
#define IDC_PANEL_PLACE 1020

// Unit panel controls (both panels use the same ids for the same roles)
#define IDC_PANEL_RECEIVE 1021
#define IDC_INPUT_POLL_AUTO 1022
#define IDC_INPUT_POLL_INTERVAL 1023
#define IDC_DI_LAMP_FIRST 1024 // DI lamp i is IDC_DI_LAMP_FIRST + i
#define IDC_DO1_SEND 1031
#define IDC_DO2_SEND 1032
#define IDC_DO3_SEND 1033
#define IDC_DO1_INTERVAL 1036
#define IDC_DO2_INTERVAL 1037
#define IDC_DO3_INTERVAL 1038
#define IDC_DO1_AUTO 1041
#define IDC_DO2_AUTO 1042
#define IDC_DO3_AUTO 1043
#define IDC_DO_LAMP_FIRST 1046 // DO lamp j is IDC_DO_LAMP_FIRST + j

// A label or frame that nothing addresses
#define IDC_STATIC (-1)

// String table
#define IDS_MODEL_WITHOUT_PULSE_MODE 5011
#define IDS_PULSE_INPUT_FIRST 5020
#define IDS_EDGE_FIRST 5030
#define IDS_MEASUREMENT_TIME_FIRST 5040
#define IDS_CHATTERING_FIRST 5050
