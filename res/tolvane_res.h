/* Resource ids of the Windows program, for the resource script. The C++ side has the same
   numbers in src/common/ids.h; a unit test keeps the two in agreement. */
#ifndef TOLVANE_RES_H
#define TOLVANE_RES_H

#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_HIDE 1000
#define IDC_COM_PORT 1001
#define IDC_TERMI1 1002
#define IDC_TIMES1 1003
#define IDC_TERMI2 1004
#define IDC_TIMES2 1005
#define IDC_BARTERM 1006
#define IDC_CUTTERM 1007
#define IDC_FILTERLF 1008
#define IDC_FEEDBACK 1009
#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif

#endif
