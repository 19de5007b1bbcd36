// The rows of the built-in function table, the name lookups, the body
// registry and the local-language rows.
#include "expr/func_tab.h"

#include <cstring>

#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "platform/loggw.h"

// name, result, prec, argc, eager, argument letters, help, attribute bits, categories
FUNC_DEF func_tab[FUNC_COUNT] = {
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 0
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 1
    {"", 'N', 0, 0, 0, "", 0, 0x20, 0x0},  // 2
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 3
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 4
    {"", 'N', 0, 0, 0, "", 0, 0x20, 0x0},  // 5
    {"", 'D', 0, 0, 0, "", 0, 0x20, 0x0},  // 6
    {"", 'T', 0, 0, 0, "", 0, 0x20, 0x0},  // 7
    {"", 'B', 0, 0, 0, "", 0, 0x20, 0x0},  // 8
    {"", 'N', 0, 0, 0, "", 0, 0x20, 0x0},  // 9
    {"", 'N', 0, 0, 0, "", 0, 0x20, 0x0},  // 10
    {"", 'N', 0, 0, 0, "", 0, 0x20, 0x0},  // 11
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 12
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 13
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 14
    {"+", 'N', 4, 2, 2, "NN", 1, 0x20, 0xb},  // 15
    {"-", 'N', 4, 2, 2, "NN", 2, 0x20, 0xb},  // 16
    {"*", 'N', 5, 2, 2, "NN", 3, 0x20, 0xb},  // 17
    {"/", 'N', 5, 2, 2, "NN", 4, 0x20, 0xb},  // 18
    {"MOD", 'N', 5, 2, 2, "NN", 5, 0x20, 0xb},  // 19
    {"-", 'N', 4, 1, 1, "N", 6, 0x20, 0x0},  // 20
    {"Fix", 'N', 0, 3, 3, "NNN", 7, 0x20, 0x3},  // 21
    {"Round", 'N', 0, 3, 3, "NNN", 8, 0x20, 0x3},  // 22
    {"=", 'B', 3, 2, 2, "  ", 9, 0x20, 0x9},  // 23
    {"<>", 'B', 3, 2, 2, "  ", 10, 0x20, 0x9},  // 24
    {"<=", 'B', 3, 2, 2, "  ", 11, 0x20, 0x9},  // 25
    {"<", 'B', 3, 2, 2, "  ", 12, 0x20, 0x9},  // 26
    {">=", 'B', 3, 2, 2, "  ", 13, 0x20, 0x9},  // 27
    {">", 'B', 3, 2, 2, "  ", 14, 0x20, 0x9},  // 28
    {"NOT", 'B', 2, 1, 1, "B", 15, 0x20, 0x9},  // 29
    {"OR", 'B', 1, 2, 1, "BB", 16, 0x20, 0x9},  // 30
    {"AND", 'B', 2, 2, 1, "BB", 17, 0x20, 0x9},  // 31
    {"IF", ' ', 0, 3, 1, "B  ", 18, 0x0, 0x9},  // 32
    {"Len", 'N', 0, 1, 1, "A", 19, 0x21, 0x5},  // 33
    {"&", 'A', 4, 2, 2, "AA", 20, 0x21, 0xd},  // 34
    {"MID", 'A', 0, 3, 3, "ANN", 21, 0x21, 0x5},  // 35
    {"Left", 'A', 0, 2, 2, "AN", 22, 0x21, 0x5},  // 36
    {"Right", 'A', 0, 2, 2, "AN", 23, 0x21, 0x5},  // 37
    {"Fill", 'A', 0, 2, 2, "AN", 24, 0x1, 0x5},  // 38
    {"InStr", 'N', 0, 2, 2, "AA", 25, 0x21, 0x5},  // 39
    {"Trim", 'A', 0, 1, 1, "A", 26, 0x21, 0x5},  // 40
    {"LTrim", 'A', 0, 1, 1, "A", 27, 0x21, 0x5},  // 41
    {"RTrim", 'A', 0, 1, 1, "A", 28, 0x21, 0x5},  // 42
    {"Str", 'A', 0, 2, 2, "NA", 29, 0x21, 0x3},  // 43
    {"Val", 'N', 0, 2, 2, "AA", 30, 0x21, 0x10005},  // 44
    {"Stat", 'B', 0, 2, 2, "NA", 31, 0x1, 0x41},  // 45
    {"Level", 'A', 0, 1, 1, "N", 32, 0x0, 0x41},  // 46
    {"Counter", 'N', 0, 1, 1, "N", 33, 0x10, 0x41},  // 47
    {"VarPrev", '*', 0, 1, 1, "V", 35, 0x0, 0x21},  // 48
    {"VarCurr", '*', 0, 1, 1, "V", 36, 0x0, 0x21},  // 49
    {"VarMod", 'B', 0, 1, 1, "V", 37, 0x0, 0x21},  // 50
    {"VarInp", 'N', 0, 1, 1, "N", 38, 0x0, 0x21},  // 51
    {"VarName", 'A', 0, 1, 1, "V", 39, 0x0, 0x21},  // 52
    {"ViewMod", 'B', 0, 1, 1, "N", 40, 0x0, 0x441},  // 53
    {"Env", 'H', 0, 1, 1, "A", 41, 0x11, 0x0},  // 54
    {"INIGet", 'A', 0, 1, 1, "A", 42, 0x11, 0x2001},  // 55
    {"INIPut", 'B', 0, 2, 2, "AB", 43, 0x11, 0x2001},  // 56
    {"User", 'H', 0, 1, 1, "N", 44, 0x10, 0x801},  // 57
    {"Group", 'N', 0, 0, 0, "", 45, 0x10, 0x0},  // 58
    {"Term", 'N', 0, 0, 0, "", 46, 0x10, 0x2001},  // 59
    {"MDate", 'D', 0, 0, 0, "", 47, 0x10, 0x11},  // 60
    {"Date", 'D', 0, 0, 0, "", 48, 0x0, 0x11},  // 61
    {"Time", 'T', 0, 0, 0, "", 49, 0x0, 0x11},  // 62
    {"Sys", 'H', 0, 0, 0, "", 50, 0x30, 0x2001},  // 63
    {"Pref", 'A', 0, 0, 0, "", 51, 0x30, 0x2001},  // 64
    {"Menu", 'H', 0, 0, 0, "", 52, 0x10, 0x41},  // 65
    {"Prog", 'H', 0, 0, 0, "", 53, 0x0, 0x41},  // 66
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 67
    {"^", 'N', 6, 2, 2, "NN", 55, 0x20, 0xb},  // 68
    {"LOG", 'N', 0, 1, 1, "N", 56, 0x20, 0x3},  // 69
    {"EXP", 'N', 0, 1, 1, "N", 57, 0x20, 0x3},  // 70
    {"ABS", 'N', 0, 1, 1, "N", 58, 0x20, 0x3},  // 71
    {"SIN", 'N', 0, 1, 1, "N", 59, 0x20, 0x3},  // 72
    {"COS", 'N', 0, 1, 1, "N", 60, 0x20, 0x3},  // 73
    {"TAN", 'N', 0, 1, 1, "N", 61, 0x20, 0x3},  // 74
    {"ASIN", 'N', 0, 1, 1, "N", 62, 0x20, 0x3},  // 75
    {"ACOS", 'N', 0, 1, 1, "N", 63, 0x20, 0x3},  // 76
    {"ATAN", 'N', 0, 1, 1, "N", 64, 0x20, 0x3},  // 77
    {"RAND", 'N', 0, 1, 1, "N", 65, 0x0, 0x3},  // 78
    {"MIN", ' ', 0, -2, -2, "  ", 66, 0x20, 0x3},  // 79
    {"MAX", ' ', 0, -2, -2, "  ", 67, 0x20, 0x3},  // 80
    {"Range", 'B', 0, 3, 3, "   ", 68, 0x20, 0x3},  // 81
    {"Rep", 'A', 0, 4, 4, "AANN", 69, 0x21, 0x5},  // 82
    {"Ins", 'A', 0, 4, 4, "AANN", 70, 0x21, 0x5},  // 83
    {"Del", 'A', 0, 3, 3, "ANN", 71, 0x21, 0x5},  // 84
    {"Flip", 'A', 0, 1, 1, "A", 72, 0x21, 0x5},  // 85
    {"Upper", 'A', 0, 1, 1, "A", 73, 0x21, 0x10005},  // 86
    {"Lower", 'A', 0, 1, 1, "A", 74, 0x21, 0x10005},  // 87
    {"CRC", 'A', 0, 2, 2, "AN", 75, 0x21, 0x5},  // 88
    {"ChkDgt", 'N', 0, 2, 2, "AN", 76, 0x21, 0x3},  // 89
    {"SoundX", 'A', 0, 1, 1, "A", 77, 0x21, 0x5},  // 90
    {"HStr", 'A', 0, 1, 1, "N", 78, 0x20, 0x10003},  // 91
    {"HVal", 'N', 0, 1, 1, "A", 79, 0x21, 0x10005},  // 92
    {"CHR", 'A', 0, 1, 1, "N", 80, 0x20, 0x3},  // 93
    {"ASC", 'N', 0, 1, 1, "A", 81, 0x21, 0x5},  // 94
    {"IStr", 'A', 0, 1, 1, "N", 82, 0x20, 0x0},  // 95
    {"IVal", 'N', 0, 1, 1, "A", 83, 0x21, 0x0},  // 96
    {"LStr", 'A', 0, 1, 1, "N", 84, 0x20, 0x0},  // 97
    {"LVal", 'N', 0, 1, 1, "A", 85, 0x21, 0x0},  // 98
    {"RStr", 'A', 0, 1, 1, "N", 86, 0x20, 0x0},  // 99
    {"RVal", 'N', 0, 1, 1, "A", 87, 0x21, 0x0},  // 100
    {"EStr", 'A', 0, 1, 1, "N", 88, 0x20, 0x0},  // 101
    {"EVal", 'N', 0, 1, 1, "A", 89, 0x21, 0x0},  // 102
    {"MStr", 'A', 0, 2, 2, "NN", 90, 0x20, 0x10003},  // 103
    {"MVal", 'N', 0, 1, 1, "A", 91, 0x21, 0x10005},  // 104
    {"DStr", 'A', 0, 2, 2, "DA", 92, 0x21, 0x10015},  // 105
    {"DVal", 'D', 0, 2, 2, "AA", 93, 0x21, 0x10011},  // 106
    {"TStr", 'A', 0, 2, 2, "TA", 94, 0x21, 0x10011},  // 107
    {"TVal", 'T', 0, 2, 2, "AA", 95, 0x21, 0x10005},  // 108
    {"Day", 'N', 0, 1, 1, "D", 96, 0x20, 0x11},  // 109
    {"Month", 'N', 0, 1, 1, "D", 97, 0x20, 0x11},  // 110
    {"Year", 'N', 0, 1, 1, "D", 98, 0x20, 0x11},  // 111
    {"DOW", 'N', 0, 1, 1, "D", 99, 0x20, 0x11},  // 112
    {"CDOW", 'A', 0, 1, 1, "D", 100, 0x20, 0x11},  // 113
    {"CMonth", 'A', 0, 1, 1, "D", 101, 0x20, 0x11},  // 114
    {"NDOW", 'A', 0, 1, 1, "N", 102, 0x20, 0x11},  // 115
    {"NMonth", 'A', 0, 1, 1, "N", 103, 0x20, 0x11},  // 116
    {"Second", 'N', 0, 1, 1, "T", 104, 0x20, 0x11},  // 117
    {"Minute", 'N', 0, 1, 1, "T", 105, 0x20, 0x11},  // 118
    {"Hour", 'N', 0, 1, 1, "T", 106, 0x20, 0x11},  // 119
    {"Delay", 'B', 0, 1, 1, "N", 107, 0x10, 0x41},  // 120
    {"Idle", 'N', 0, 0, 0, "", 108, 0x0, 0x41},  // 121
    {"EOF", 'B', 0, 2, 2, "NN", 109, 0x10, 0x4001},  // 122
    {"EOP", 'B', 0, 2, 2, "NN", 110, 0x10, 0x4001},  // 123
    {"Page", 'N', 0, 2, 2, "NN", 111, 0x10, 0x4001},  // 124
    {"Line", 'N', 0, 2, 2, "NN", 112, 0x10, 0x4001},  // 125
    {"IOExist", 'B', 0, 1, 1, "A", 113, 0x11, 0x4001},  // 126
    {"IOSize", 'N', 0, 1, 1, "A", 114, 0x11, 0x4001},  // 127
    {"IODel", 'B', 0, 1, 1, "A", 115, 0x11, 0x4001},  // 128
    {"IORen", 'B', 0, 2, 2, "AA", 116, 0x11, 0x4001},  // 129
    {"IOCopy", 'B', 0, 2, 2, "AA", 117, 0x11, 0x4001},  // 130
    {"DbExist", 'B', 0, 2, 2, "NA", 118, 0x11, 0x401},  // 131
    {"DbSize", 'N', 0, 2, 2, "NA", 119, 0x11, 0x401},  // 132
    {"DbRecs", 'N', 0, 2, 2, "NA", 120, 0x11, 0x401},  // 133
    {"DbDel", 'B', 0, 2, 2, "NA", 121, 0x11, 0x401},  // 134
    {"KbPut", 'B', 0, 1, 1, "A", 122, 0x10, 0x41},  // 135
    {"KbGet", 'A', 0, 1, 1, "N", 123, 0x10, 0x41},  // 136
    {"Flow", 'B', 0, 1, 1, "A", 124, 0x1, 0x41},  // 137
    {"Logical", 'A', 0, 2, 2, "AB", 125, 0x31, 0x5},  // 138
    {"Visual", 'A', 0, 2, 2, "AB", 126, 0x31, 0x5},  // 139
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 140
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 141
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 142
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 143
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 144
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 145
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 146
    {"Str3", 'A', 0, 3, 3, "NNN", 134, 0x30, 0x0},  // 147
    {"Val3", 'N', 0, 1, 1, "A", 135, 0x31, 0x0},  // 148
    {"DStr3", 'A', 0, 2, 2, "DN", 136, 0x30, 0x0},  // 149
    {"DVal3", 'D', 0, 1, 1, "A", 137, 0x31, 0x0},  // 150
    {"TStr3", 'A', 0, 2, 2, "TN", 138, 0x30, 0x0},  // 151
    {"TVal3", 'T', 0, 1, 1, "A", 139, 0x31, 0x0},  // 152
    {"Range3", 'B', 0, 3, 3, "NNN", 140, 0x30, 0x0},  // 153
    {"Flow3", 'A', 0, 0, 0, "", 141, 0x10, 0x0},  // 154
    {"DbName", 'A', 0, 1, 1, "N", 142, 0x10, 0x401},  // 155
    {"AddDate", 'D', 0, 4, 4, "DNNN", 143, 0x20, 0x11},  // 156
    {"AddTime", 'T', 0, 4, 4, "TNNN", 1435, 0x20, 0x11},  // 157
    {"Owner", 'H', 0, 0, 0, "", 145, 0x0, 0x2001},  // 158
    {"VarAttr", 'A', 0, 1, 1, "V", 146, 0x20, 0x21},  // 159
    {"BOM", 'D', 0, 1, 1, "D", 147, 0x20, 0x11},  // 160
    {"BOY", 'D', 0, 1, 1, "D", 148, 0x20, 0x11},  // 161
    {"EOM", 'D', 0, 1, 1, "D", 149, 0x20, 0x11},  // 162
    {"EOY", 'D', 0, 1, 1, "D", 150, 0x20, 0x11},  // 163
    {"UDF", '*', 0, -1, -1, "A", 151, 0x11, 0x81},  // 164
    {"", 'N', 0, 0, 0, "", 152, 0x30, 0x0},  // 165
    {"Rights", 'B', 0, 1, 1, "N", 153, 0x10, 0x801},  // 166
    {"Rollback", 'B', 0, 2, 2, "BN", 154, 0x10, 0x441},  // 167
    {"VarSet", 'B', 0, 2, 2, "V ", 155, 0x1, 0x21},  // 168
    {"", 'A', 0, 0, 0, "", 156, 0x0, 0x0},  // 169
    {"DbERR", 'A', 0, 1, 1, "A", 157, 0x11, 0x401},  // 170
    {"", ' ', 0, 1, 1, " ", 158, 0x0, 0x0},  // 171
    {"", ' ', 0, 1, 1, " ", 159, 0x0, 0x0},  // 172
    {"NULL", '*', 0, 0, 0, "", 160, 0x20, 0x8001},  // 173
    {"NULL", 'A', 0, 0, 0, "", 161, 0x20, 0x0},  // 174
    {"NULL", 'N', 0, 0, 0, "", 162, 0x20, 0x0},  // 175
    {"NULL", 'B', 0, 0, 0, "", 163, 0x20, 0x0},  // 176
    {"NULL", 'D', 0, 0, 0, "", 164, 0x20, 0x0},  // 177
    {"NULL", 'T', 0, 0, 0, "", 165, 0x20, 0x0},  // 178
    {"ISNULL", 'B', 0, 1, 1, " ", 166, 0x0, 0x21},  // 179
    {"TDepth", 'N', 0, 0, 0, "", 167, 0x0, 0x41},  // 180
    {"UserAdd", 'B', 0, 4, 4, "AAAA", 168, 0x11, 0x801},  // 181
    {"RightAdd", 'B', 0, 2, 2, "AA", 169, 0x11, 0x801},  // 182
    {"GroupAdd", 'B', 0, 2, 2, "AA", 170, 0x11, 0x801},  // 183
    {"DbCache", 'N', 0, 2, 2, "NN", 171, 0x10, 0x401},  // 184
    {"DDEGet", 'A', 0, 4, 4, "AAAN", 172, 0x10, 0x81},  // 185
    {"DDExec", 'B', 0, 4, 4, "AAAA", 173, 0x10, 0x81},  // 186
    {"DDEPoke", 'B', 0, 4, 4, "AAAA", 174, 0x10, 0x81},  // 187
    {"DDERR", 'N', 0, 0, 0, "", 175, 0x10, 0x81},  // 188
    {"ClickWX", 'N', 0, 0, 0, "", 176, 0x8, 0x101},  // 189
    {"ClickWY", 'N', 0, 0, 0, "", 177, 0x8, 0x101},  // 190
    {"ClickCX", 'N', 0, 0, 0, "", 178, 0x8, 0x101},  // 191
    {"ClickCY", 'N', 0, 0, 0, "", 179, 0x8, 0x101},  // 192
    {"MINQuarn", 'B', 0, 0, 0, "", 180, 0x8, 0x101},  // 193
    {"MAXQuarn", 'B', 0, 0, 0, "", 181, 0x8, 0x101},  // 194
    {"ResQuarn", 'B', 0, 0, 0, "", 182, 0x8, 0x101},  // 195
    {"FileDLG", 'A', 0, 2, 2, "AA", 183, 0x1, 0x4001},  // 196
    {"HitZOrdr", 'N', 0, 0, 0, "", 184, 0x10, 0x101},  // 197
    {"IOCurr", 'N', 0, 0, 0, "", 185, 0x10, 0x4001},  // 198
    {"MlsTrans", 'A', 0, 1, 1, "A", 186, 0x11, 0x5},  // 199
    {"CtrlName", 'A', 0, 0, 0, "", 187, 0x9, 0x101},  // 200
    {"WINBox", 'N', 0, 2, 2, "NA", 188, 0x9, 0x101},  // 201
    {"WINHWND", 'N', 0, 1, 1, "N", 189, 0x0, 0x101},  // 202
    {"DbReload", 'B', 0, 2, 2, "NA", 190, 0x11, 0x401},  // 203
    {"Text", 'B', 0, 0, 0, "", 191, 0x30, 0x1001},  // 204
    {"SetLang", 'B', 0, 1, 1, "A", 192, 0x11, 0x2041},  // 205
    {"GetLang", 'A', 0, 0, 0, "", 193, 0x10, 0x41},  // 206
    {"MnuCheck", 'B', 0, 2, 2, "AB", 194, 0x11, 0x41},  // 207
    {"MnuEnabl", 'B', 0, 2, 2, "AB", 195, 0x11, 0x41},  // 208
    {"MnuShow", 'B', 0, 2, 2, "AB", 196, 0x11, 0x41},  // 209
    {"NULL", 'O', 0, 0, 0, "", 197, 0x30, 0x0},  // 210
    {"DiscSrvr", 'B', 0, 1, 1, "A", 198, 0x11, 0x1001},  // 211
    {"GetParam", '*', 0, 1, 1, "A", 199, 0x11, 0x41},  // 212
    {"SetParam", 'B', 0, 2, 2, "A ", 200, 0x10, 0x41},  // 213
    {"File2Req", 'B', 0, 1, 1, "A", 201, 0x11, 0x1001},  // 214
    {"Logon", 'B', 0, 2, 2, "AA", 202, 0x11, 0x801},  // 215
    {"File2Blb", 'O', 0, 1, 1, "A", 203, 0x11, 0x14001},  // 216
    {"Blb2File", 'B', 0, 2, 2, "OA", 204, 0x10, 0x14001},  // 217
    {"InTrans", 'B', 0, 0, 0, "", 205, 0x10, 0x441},  // 218
    {"CndRange", ' ', 0, 2, 1, "B ", 206, 0x11, 0x8001},  // 219
    {"RqRts", 'N', 0, 2, 2, "AA", 207, 0x11, 0x1001},  // 220
    {"RqRtInf", 'A', 0, 2, 2, "AN", 208, 0x11, 0x1001},  // 221
    {"RqRtApps", 'N', 0, 3, 3, "ANA", 209, 0x11, 0x1001},  // 222
    {"RqRtApp", 'A', 0, 2, 2, "AN", 210, 0x11, 0x1001},  // 223
    {"RqQueLst", 'N', 0, 2, 2, "AA", 211, 0x11, 0x1001},  // 224
    {"RqReqLst", 'N', 0, 4, 4, "AAAA", 212, 0x11, 0x1001},  // 225
    {"RqReqInf", 'A', 0, 2, 2, "AN", 213, 0x11, 0x1001},  // 226
    {"RqQuePri", 'B', 0, 4, 4, "AANA", 214, 0x11, 0x1001},  // 227
    {"RqQueDel", 'B', 0, 3, 3, "AAA", 215, 0x11, 0x1001},  // 228
    {"RqRtTrm", 'B', 0, 3, 3, "ANA", 216, 0x11, 0x1001},  // 229
    {"RqLoad", 'A', 0, 2, 2, "AA", 217, 0x11, 0x1001},  // 230
    {"RqExe", 'B', 0, 4, 4, "AAAA", 218, 0x11, 0x1001},  // 231
    {"DDEBegin", 'B', 0, 2, 2, "AA", 219, 0x10, 0x81},  // 232
    {"DDEEnd", 'B', 0, 2, 2, "AA", 220, 0x10, 0x81},  // 233
    {"File2OLE", 'O', 0, 2, 2, "AB", 221, 0x11, 0x14001},  // 234
    {"IsDefault", 'B', 0, 1, 1, "V", 222, 0x0, 0x21},  // 235
    {"", 'N', 0, 0, 0, "", 223, 0x20, 0x0},  // 236
    {"StrToken", 'A', 0, 3, 3, "ANA", 224, 0x21, 0x5},  // 237
    {"RqStat", 'N', 0, 3, 3, "AAA", 225, 0x11, 0x1001},  // 238
    {"DbCopy", 'B', 0, 3, 3, "NAA", 226, 0x11, 0x401},  // 239
    {"FlwMtr", 'B', 0, 2, 2, "AB", 227, 0x10, 0x41},  // 240
    {"INIGetLn", 'A', 0, 2, 2, "AN", 228, 0x10, 0x2001},  // 241
    {"ExpCalc", '*', 0, 1, 1, "N", 229, 0x11, 0x8001},  // 242
    {"", 'N', 0, 0, 0, "", 230, 0x20, 0x0},  // 243
    {"CLeft", 'N', 0, 2, 2, "AN", 231, 0x8, 0x101},  // 244
    {"CTop", 'N', 0, 2, 2, "AN", 232, 0x8, 0x101},  // 245
    {"CLeftMDI", 'N', 0, 2, 2, "AN", 233, 0x10, 0x101},  // 246
    {"CTopMDI", 'N', 0, 2, 2, "AN", 234, 0x10, 0x101},  // 247
    {"CWidth", 'N', 0, 2, 2, "AN", 235, 0x8, 0x101},  // 248
    {"CHeight", 'N', 0, 2, 2, "AN", 236, 0x8, 0x101},  // 249
    {"EuroCnv", 'N', 0, 3, 3, "AAN", 237, 0x11, 0x18001},  // 250
    {"EuroUpd", 'N', 0, 4, 4, "AANN", 238, 0x11, 0x8001},  // 251
    {"EuroSet", 'N', 0, 1, 1, "A", 239, 0x11, 0x8001},  // 252
    {"EuroGet", 'A', 0, 0, 0, "", 240, 0x11, 0x8001},  // 253
    {"EuroDel", 'N', 0, 1, 1, "A", 241, 0x11, 0x8001},  // 254
    {"DirFirst", 'A', 0, 1, 1, "A", 242, 0x10, 0x0},  // 255
    {"DirNext", 'A', 0, 0, 0, "", 243, 0x10, 0x0},  // 256
    {"DbDiscnt", 'B', 0, 1, 1, "A", 246, 0x11, 0x401},  // 257
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 258
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 259
    {"ClrCache", 'B', 0, 0, 0, "", 247, 0x10, 0x401},  // 260
    {"SetCrsr", 'B', 0, 1, 1, "N", 248, 0x8, 0x101},  // 261
    {"CallDLL", '*', 0, -1, -1, "A", 249, 0x11, 0x81},  // 262
    {"CtrlHWND", 'N', 0, 1, 1, "A", 250, 0x11, 0x101},  // 263
    {"LastPark", 'A', 0, 1, 1, "N", 251, 0x9, 0x101},  // 264
    {"CallDLLS", '*', 0, -1, -1, "A", 252, 0x11, 0x81},  // 265
    {"CallDLLF", '*', 0, -1, -1, "A", 253, 0x11, 0x81},  // 266
    {"WebRef", 'A', 0, 1, 1, "A", 254, 0x21, 0x5},  // 267
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 268
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 269
    {"ProgIdx", 'N', 0, 2, 2, "AB", 257, 0x31, 0x41},  // 270
    {"RunMode", 'N', 0, 0, 0, "", 318, 0x11, 0x41},  // 271
    {"CurRow", 'N', 0, 1, 1, "N", 306, 0x9, 0x101},  // 272
    {"CASE", ' ', 0, -4, -4, "    ", 304, 0x0, 0x9},  // 273
    {"CallProg", '*', 0, -1, -1, "N", 301, 0x11, 0x41},  // 274
    {"LIKE", 'B', 5, 2, 2, "AA", 313, 0x21, 0x9},  // 275
    {"OEM2ANSI", 'A', 0, 1, 1, "A", 258, 0x31, 0x12005},  // 276
    {"ANSI2OEM", 'A', 0, 1, 1, "A", 259, 0x31, 0x12005},  // 277
    {"MMCount", 'N', 0, 1, 1, "N", 315, 0x10, 0x41},  // 278
    {"MMCurr", 'N', 0, 1, 1, "N", 316, 0x10, 0x41},  // 279
    {"CurrPosition", 'O', 0, 1, 1, "N", 305, 0x10, 0x401},  // 280
    {"ErrPosition", 'O', 0, 0, 0, "", 307, 0x10, 0x401},  // 281
    {"TransMode", 'A', 0, 0, 0, "", 319, 0x10, 0x441},  // 282
    {"CallJS", 'A', 0, -1, -1, "A", 302, 0x8, 0x81},  // 283
    {"CallOBJ", '*', 0, -1, -1, "A", 303, 0x8, 0x81},  // 284
    {"ErrTableName", 'A', 0, 0, 0, "", 312, 0x10, 0x401},  // 285
    {"ErrDatabaseName", 'A', 0, 0, 0, "", 309, 0x10, 0x401},  // 286
    {"ErrDbmsCode", 'N', 0, 0, 0, "", 310, 0x10, 0x401},  // 287
    {"ErrDbmsMessage", 'A', 0, 0, 0, "", 311, 0x10, 0x401},  // 288
    {"ErrQuarnName", 'A', 0, 0, 0, "", 308, 0x10, 0x401},  // 289
    {"THIS", 'N', 0, 0, 0, "", 320, 0x0, 0x41},  // 290
    {"", 'A', 0, 0, 0, "", 0, 0x0, 0x0},  // 291
    {"MMStop", 'B', 0, 0, 0, "", 317, 0x10, 0x41},  // 292
    {"Lock", 'N', 0, 2, 2, "AN", 314, 0x10, 0x41},  // 293
    {"UnLock", 'N', 0, 1, 1, "A", 321, 0x10, 0x41},  // 294
    {"CtxNum", 'N', 0, 0, 0, "", 295, 0x10, 0x1001},  // 295
    {"CtxStat", 'A', 0, 1, 1, "N", 296, 0x10, 0x1001},  // 296
    {"CtxLstUse", 'N', 0, 1, 1, "N", 297, 0x10, 0x1001},  // 297
    {"CtxProg", 'A', 0, 1, 1, "N", 298, 0x10, 0x1001},  // 298
    {"CtxSize", 'N', 0, 1, 1, "N", 299, 0x10, 0x1001},  // 299
    {"CtxClose", 'B', 0, 1, 1, "N", -1974, 0x10, 0x1001},  // 300
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 301
    {"", ' ', 0, 0, 0, "", 0, 0x0, 0x0},  // 302
    {"RepStr", 'A', 0, 3, 3, "AAA", 1432, 0x30, 0x5},  // 303
    {"EditGet", '*', 0, 0, 0, "", 1468, 0x9, 0x21},  // 304
    {"EditSet", 'B', 0, 1, 1, " ", 1467, 0x9, 0x21},  // 305
    {"DbRound", 'N', 0, 2, 2, "NN", 1436, 0x20, 0x401},  // 306
    {"VarPic", 'A', 0, 2, 2, "NN", 1466, 0x20, 0x21},  // 307
    {"EvalStr", ' ', 0, 2, 1, "A ", 1465, 0x10, 0x8001},  // 308
    {"StrTokenCnt", 'N', 0, 2, 2, "AA", 1464, 0x0, 0x5},  // 309
    {"VarCurrN", '*', 0, 1, 1, "A", 1463, 0x0, 0x21},  // 310
    {"VarIndex", 'N', 0, 1, 1, "A", 1462, 0x0, 0x21},  // 311
    {"HandledCtrl", 'A', 0, 0, 0, "", 1437, 0x8, 0x41},  // 312
    {"HTTPGet", 'O', 0, -1, -1, "A", 1461, 0x10, 0x81},  // 313
    {"UDFS", '*', 0, -1, -1, "A", 1439, 0x11, 0x81},  // 314
    {"UDFF", '*', 0, -1, -1, "A", 1438, 0x11, 0x81},  // 315
    {"RqRtCtxs", 'N', 0, 2, 2, "AN", 1434, 0x11, 0x1001},  // 316
    {"RqRtCtx", 'A', 0, 2, 2, "AN", 1433, 0x11, 0x1001},  // 317
    {"RqCtxInf", 'A', 0, 3, 3, "AAA", 1820, 0x11, 0x1001},  // 318
    {"RqCtxTrm", 'B', 0, 3, 3, "ANA", 1431, 0x11, 0x1001},  // 319
    {"MailConnect", 'N', 0, 4, 4, "NAAA", 1440, 0x10, 0x81},  // 320
    {"MailDisconnect", 'N', 0, 2, 2, "NB", 1441, 0x10, 0x81},  // 321
    {"MailSend", 'N', 0, -6, -6, "AAAAAA", 1442, 0x10, 0x81},  // 322
    {"MailMsgId", 'A', 0, 1, 1, "N", 1460, 0x10, 0x81},  // 323
    {"MailMsgFrom", 'A', 0, 1, 1, "N", 1443, 0x10, 0x81},  // 324
    {"MailMsgTo", 'A', 0, 1, 1, "N", 1444, 0x10, 0x81},  // 325
    {"MailMsgCC", 'A', 0, 1, 1, "N", 1445, 0x10, 0x81},  // 326
    {"MailMsgBCC", 'A', 0, 1, 1, "N", 1459, 0x10, 0x81},  // 327
    {"MailMsgSubj", 'A', 0, 1, 1, "N", 1446, 0x10, 0x81},  // 328
    {"MailMsgText", 'A', 0, 1, 1, "N", 1447, 0x10, 0x81},  // 329
    {"MailMsgFiles", 'N', 0, 1, 1, "N", 1448, 0x10, 0x81},  // 330
    {"MailMsgFile", 'A', 0, 2, 2, "NN", 1449, 0x10, 0x81},  // 331
    {"MailFileSave", 'N', 0, 4, 4, "NNAB", 1450, 0x10, 0x81},  // 332
    {"MailMsgDel", 'N', 0, 1, 1, "N", 1451, 0x10, 0x81},  // 333
    {"MailError", 'A', 0, 1, 1, "N", 1452, 0x10, 0x81},  // 334
    {"MailMsgDate", 'A', 0, 1, 1, "N", 1458, 0x10, 0x81},  // 335
    {"MailMsgReplyTo", 'A', 0, 1, 1, "N", 1457, 0x10, 0x81},  // 336
    {"MailMsgHeader", 'A', 0, 2, 2, "NA", 1456, 0x10, 0x81},  // 337
    {"ClipAdd", 'B', 0, -2, -2, " A", 1455, 0x11, 0x81},  // 338
    {"ClipWrite", 'B', 0, 0, 0, "", 1454, 0x10, 0x81},  // 339
    {"ClipRead", 'O', 0, 0, 0, "", 1453, 0x11, 0x81},  // 340
    {"HTTPPost", 'O', 0, -1, -1, "A", 1822, 0x10, 0x81},  // 341
    {"MMClear", 'B', 0, 0, 0, "", 1831, 0x10, 0x41},  // 342
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 343
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 344
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 345
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 346
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 347
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 348
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 349
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 350
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 351
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 352
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 353
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 354
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 355
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 356
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 357
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 358
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 359
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 360
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 361
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 362
    {"MnuName", 'B', 0, 2, 2, "AA", 1833, 0x11, 0x41},  // 363
    {"XMLGet", 'A', 0, -3, -3, "NNA", 1919, 0x10, 0x81},  // 364
    {"XMLFind", 'N', 0, -7, -7, "NNAANAA", 1918, 0x10, 0x81},  // 365
    {"XMLExist", 'B', 0, -3, -3, "NNA", 1917, 0x10, 0x81},  // 366
    {"XMLCnt", 'N', 0, -3, -3, "NNA", 1916, 0x10, 0x81},  // 367
    {"CtrlGoto", 'B', 0, 3, 3, "ANN", 1834, 0x9, 0x101},  // 368
    {"VarDbName", 'A', 0, 1, 1, "V", 5163, 0x10, 0x21},  // 369
    {"RqHTTPHeader", 'B', 0, -1, -1, "A", 370, 0x11, 0x1001},  // 370
    {"MailBoxSet", 'N', 0, 1, 1, "A", 2025, 0x10, 0x81},  // 371
    {"MailLastRC", 'N', 0, 0, 0, "", 2026, 0x10, 0x81},  // 372
    {"Translate", 'A', 0, 1, 1, "A", 2027, 0x11, 0x5},  // 373
    {"AStr", 'A', 0, 2, 2, "AA", 2903, 0x21, 0x10005},  // 374
    {"HTTPLastHeader", 'A', 0, 1, 1, "A", 5226, 0x1, 0x81},  // 375
    {"CallURL", 'B', 0, 2, 2, "AA", 3480, 0x8, 0x81},  // 376
    {"CallProgURL", 'B', 0, -3, -3, "AAA", 3481, 0x8, 0x81},  // 377
    {"TreeLevel", 'N', 0, 0, 0, "", 5019, 0x8, 0x41},  // 378
    {"TreeValue", '*', 0, 1, 1, "N", 5020, 0x8, 0x41},  // 379
    {"DragSetData", 'B', 0, -2, -2, "ANA", 4552, 0x11, 0x81},  // 380
    {"DragSetCrsr", 'B', 0, 2, 2, "NA", 4551, 0x11, 0x81},  // 381
    {"DropFormat", 'B', 0, -1, -1, "NA", 4553, 0x10, 0x81},  // 382
    {"DropGetData", 'A', 0, -1, -1, "NA", 4554, 0x10, 0x81},  // 383
    {"JCreate", 'O', 0, -2, -2, "AA", 4574, 0x10, 0x40001},  // 384
    {"", 'N', 0, 0, 0, "AAAA", 0, 0x0, 0x0},  // 385
    {"JCall", '*', 0, -3, -3, "OAA", 4576, 0x10, 0x40001},  // 386
    {"JCallStatic", '*', 0, -2, -2, "AA", 4579, 0x10, 0x40001},  // 387
    {"JSet", 'B', 0, 4, 4, "OAA*", 4577, 0x10, 0x40001},  // 388
    {"JSetStatic", 'B', 0, 3, 3, "AA*", 4580, 0x10, 0x40001},  // 389
    {"JGet", '*', 0, 3, 3, "OAA", 4578, 0x10, 0x40001},  // 390
    {"JGetStatic", '*', 0, 2, 2, "A ", 4581, 0x10, 0x40001},  // 391
    {"JException", 'O', 0, 0, 0, "", 4582, 0x10, 0x40001},  // 392
    {"JExceptionText", 'A', 0, 1, 1, "B", 4583, 0x10, 0x40001},  // 393
    {"JExplore", 'O', 0, 1, 1, "A", 4584, 0x10, 0x40001},  // 394
    {"EJBCreate", 'O', 0, -1, -1, "A", 5021, 0x10, 0x40001},  // 395
    {"EJBExplore", 'O', 0, -1, -1, "A", 5022, 0x10, 0x40001},  // 396
    {"JExceptionOccurred", 'B', 0, 0, 0, "", 5033, 0x10, 0x40001},  // 397
    {"JInstanceOf", 'B', 0, 2, 2, "OA", 5034, 0x10, 0x40001},  // 398
    {"XMLVal", 'A', 0, 1, 1, "A", 4530, 0x31, 0x81},  // 399
    {"XMLStr", 'A', 0, 1, 1, "A", 4531, 0x31, 0x81},  // 400
    {"LoopCounter", 'N', 0, 0, 0, "", 4573, 0x0, 0x41},  // 401
    {"BlobToBase64", 'O', 0, 1, 1, "O", 4533, 0x30, 0x81},  // 402
    {"BlobFromBase64", 'O', 0, 1, 1, "O", 4534, 0x30, 0x81},  // 403
    {"XMLBlobGet", 'O', 0, -3, -3, "NNA", 4535, 0x10, 0x81},  // 404
    {"SNMPNotify", 'B', 0, 2, 2, "AN", 5023, 0x10, 0x81},  // 405
    {"VariantAttr", 'A', 0, 1, 1, "O", 5010, 0x10, 0x80001},  // 406
    {"VariantType", 'N', 0, 1, 1, "O", 5011, 0x10, 0x80001},  // 407
    {"VariantGet", '*', 0, 2, 2, "OA", 5012, 0x10, 0x80001},  // 408
    {"VariantCreate", 'O', 0, -2, -2, "N*", 5013, 0x10, 0x80001},  // 409
    {"COMHandleGet", 'N', 0, 1, 1, "O", 5008, 0x10, 0x81},  // 410
    {"COMHandleSet", 'N', 0, 2, 2, "VN", 5009, 0x10, 0x81},  // 411
    {"COMError", 'A', 0, 1, 1, "N", 5007, 0x10, 0x81},  // 412
    {"DropMouseX", 'N', 0, 0, 0, "", 5015, 0x10, 0x81},  // 413
    {"DropMouseY", 'N', 0, 0, 0, "", 5016, 0x10, 0x81},  // 414
    {"MTblGet", 'O', 0, 2, 2, "NA", 5017, 0x10, 0x401},  // 415
    {"MTblSet1", 'N', 0, 3, 3, "ONA", 5018, 0x10, 0x401},  // 416
    {"VecGet", '*', 0, 2, 2, "ON", 4526, 0x0, 0x80001},  // 417
    {"VecSet", 'B', 0, 3, 3, "VN ", 4527, 0x0, 0x80001},  // 418
    {"VecSize", 'N', 0, 1, 1, "O", 4528, 0x0, 0x80001},  // 419
    {"VecCellAttr", 'A', 0, 1, 1, "O", 5037, 0x0, 0x80001},  // 420
    {"LDAPGet", 'A', 0, 5, 5, "AAAAA", 4717, 0x10, 0x81},  // 421
    {"SharedValGet", '*', 0, 1, 1, "A", 5024, 0x11, 0x1041},  // 422
    {"SharedValSet", 'B', 0, 2, 2, "A ", 5025, 0x10, 0x1041},  // 423
    {"COMObjCreate", 'N', 0, 1, 1, "V", 5031, 0x10, 0x81},  // 424
    {"COMObjRelease", 'N', 0, 1, 1, "V", 5032, 0x10, 0x81},  // 425
    {"BufSetAlpha", 'B', 0, 6, 6, "VNANNB", 4536, 0x10, 0x80001},  // 426
    {"BufSetNum", 'B', 0, 5, 5, "VNNNN", 4537, 0x10, 0x80001},  // 427
    {"BufSetLog", 'B', 0, 4, 4, "VNBN", 4538, 0x10, 0x80001},  // 428
    {"BufSetDate", 'B', 0, 4, 4, "VNDN", 4539, 0x10, 0x80001},  // 429
    {"BufSetTime", 'B', 0, 4, 4, "VNTN", 4540, 0x10, 0x80001},  // 430
    {"BufSetBlob", 'B', 0, 5, 5, "VNONB", 4541, 0x10, 0x80001},  // 431
    {"BufSetVector", 'B', 0, 6, 6, "VNONNB", 5073, 0x10, 0x80001},  // 432
    {"BufGetAlpha", 'A', 0, 5, 5, "VNNNB", 4542, 0x10, 0x80001},  // 433
    {"BufGetNum", 'N', 0, 4, 4, "VNNN", 4543, 0x10, 0x80001},  // 434
    {"BufGetLog", 'B', 0, 3, 3, "VNN", 4544, 0x10, 0x80001},  // 435
    {"BufGetDate", 'D', 0, 3, 3, "VNN", 4545, 0x10, 0x80001},  // 436
    {"BufGetTime", 'T', 0, 3, 3, "VNN", 4546, 0x10, 0x80001},  // 437
    {"BufGetBlob", 'O', 0, 5, 5, "VNNNB", 4547, 0x10, 0x80001},  // 438
    {"BufGetVector", 'O', 0, 7, 7, "VNNNBNN", 5072, 0x10, 0x80001},  // 439
    {"BufSetBit", 'B', 0, 4, 4, "VNNB", 4549, 0x10, 0x80001},  // 440
    {"BufGetBit", 'B', 0, 3, 3, "VNN", 4548, 0x10, 0x80001},  // 441
    {"BlobSize", 'N', 0, 1, 1, "O", 4550, 0x10, 0x80001},  // 442
    {"SetBufCnvParam", 'B', 0, 2, 2, "A*", 5038, 0x10, 0x80001},  // 443
    {"PropSet", 'B', 0, -4, -4, "NAN*", 0, 0x10, 0x101},  // 444
    {"CodePage", 'B', 0, 1, 1, "N", 5043, 0x10, 0x40001},  // 445
    {"ParamsPack", 'O', 0, 0, 0, "", 5064, 0x10, 0x2001},  // 446
    {"ParamsUnPack", 'B', 0, 1, 1, "O", 5065, 0x10, 0x2001},  // 447
    {"StrTokenIdx", 'N', 0, 3, 3, "AAA", 4572, 0x0, 0x5},  // 448
    {"mTime", 'N', 0, 0, 0, "", 5054, 0x0, 0x11},  // 449
    {"mTVal", 'N', 0, 2, 2, "AA", 5056, 0x21, 0x10005},  // 450
    {"mTStr", 'A', 0, 2, 2, "NA", 5055, 0x21, 0x10011},  // 451
    {"LDAPError", 'A', 0, 0, 0, "", 5066, 0x10, 0x81},  // 452
    {"Cipher", 'O', 0, -3, -3, "NOO", 5006, 0x10, 0x81},  // 453
    {"DeCipher", 'O', 0, -3, -3, "NOO", 5014, 0x10, 0x81},  // 454
    {"BufSetVariant", 'B', 0, 4, 4, "VNOB", 5117, 0x10, 0x80001},  // 455
    {"BufGetVariant", 'O', 0, 3, 3, "VNB", 5116, 0x10, 0x80001},  // 456
    {"TreeNodeGoto", 'B', 0, 1, 1, " ", 5115, 0x1, 0x141},  // 457
    {"EncryptionError", 'A', 0, 0, 0, "", 5067, 0x10, 0x81},  // 458
    {"VariantGetVector", 'O', 0, 2, 2, "OV", 0, 0x10, 0x81},  // 459
    {"WinHelp", 'B', 0, 3, 3, "ANA", 5102, 0x10, 0x8001},  // 460
    {"EvalStrInfo", 'A', 0, 2, 2, "AN", 5103, 0x10, 0x8001},  // 461
    {"IN", 'B', 0, -2, -2, "  ", 5122, 0x0, 0x9},  // 462
    {"UTF8FromAnsi", 'O', 0, 1, 1, "A", 5123, 0x30, 0x10001},  // 463
    {"UTF8ToAnsi", 'O', 0, 1, 1, "A", 5124, 0x30, 0x10001},  // 464
    {"IsComponent", 'B', 0, 0, 0, "", 5121, 0x0, 0x41},  // 465
    {"CtxSetName", 'B', 0, 1, 1, "A", 5120, 0x11, 0x1001},  // 466
    {"CtxGetAllNames", 'O', 0, 0, 0, "", 5125, 0x11, 0x1001},  // 467
    {"RqTrmTimeout", 'N', 0, 0, 0, "", 5134, 0x11, 0x1001},  // 468
    {"FlwMtrVars", 'B', 0, 0, 0, "", 5131, 0x10, 0x41},  // 469
    {"RqRtTrmEx", 'B', 0, 4, 4, "ANAN", 5154, 0x11, 0x1001},  // 470
    {"CtxGetId", 'N', 0, 1, 1, "A", 5227, 0x11, 0x1001},  // 471
    {"SplitterOffset", 'N', 0, 1, 1, "N", 5236, 0x10, 0x81},  // 472
    {"MTblSet", 'N', 0, 4, 4, "ONAN", 5018, 0x10, 0x401},  // 473
    {"WsAttachmentGet", 'O', 0, 1, 1, "*", 4902, 0x10, 0x1081},  // 474
    {"WsAttachmentAdd", 'A', 0, 1, 1, "O", 4901, 0x10, 0x1081},  // 475
    {"ClientCertificateAdd", 'B', 0, 2, 2, "AA", 6001, 0x11, 0x81},  // 476
    {"ClientCertificateDiscard", 'B', 0, 1, 1, "A", -1985, 0x11, 0x81},  // 477
    {"UserDel", 'B', 0, 1, 1, "A", -1970, 0x11, 0x801},  // 478
    {"XMLInsert", 'N', 0, -5, -5, "NNAAAAAB", -1969, 0x11, 0x81},  // 479
    {"XMLModify", 'N', 0, -5, -5, "NNAAAB", -1968, 0x11, 0x81},  // 480
    {"XMLDelete", 'N', 0, 4, 4, "NNAA", -1967, 0x10, 0x81},  // 481
    {"XMLGetAlias", 'A', 0, -3, -3, "NNAA", -1966, 0x10, 0x81},  // 482
    {"XMLSetNS", 'N', 0, -4, -4, "NNAAA", -1965, 0x10, 0x81},  // 483
    {"CtxKill", 'B', 0, -1, -1, "NB", 300, 0x10, 0x1001},  // 484
    {"", 'A', 0, 0, 0, "", 0, 0x20, 0x0},  // 485
    {"SharedValPack", 'O', 0, 0, 0, "", -1915, 0x10, 0x2001},  // 486
    {"SharedValUnPack", 'B', 0, 1, 1, "O", -1919, 0x10, 0x2001},  // 487
    {"IsFirstRecordCycle", 'B', 0, 1, 1, "N", -1913, 0x0, 0x41},  // 488
    {"MainLevel", 'A', 0, 1, 1, "N", -1912, 0x0, 0x41},  // 489
    {"OSEnvGet", 'A', 0, 1, 1, "A", -1911, 0x10, 0x2001},  // 490
    {"OSEnvSet", 'B', 0, 2, 2, "AA", -1910, 0x10, 0x2001},  // 491
    {"FileListGet", 'O', 0, 3, 3, "AAB", -1914, 0x10, 0x4001},  // 492
    {"MenuIdx", 'N', 0, 2, 2, "AB", 0, 0x31, 0x0},  // 493
    {"XMLGetEncoding", 'A', 0, 2, 2, "NN", 9200, 0x10, 0x81},  // 494
    {"XMLSetEncoding", 'N', 0, 3, 3, "NNA", 9201, 0x10, 0x81},  // 495
    {"Blob2Req", 'B', 0, 1, 1, "O", 9217, 0x10, 0x1001},  // 496
    {"EvalStrPrepare", 'O', 0, 1, 1, "A", 0, 0x10, 0x0},  // 497
    {"EvalStrExec", ' ', 0, 2, 1, "O ", 0, 0x10, 0x0},  // 498
    {"TranslateNR", 'A', 0, 1, 1, "A", 2027, 0x11, 0x0},  // 499
    {"XMLValidate", 'B', 0, -1, -1, "OA", -986, 0x10, 0x81},  // 500
    {"XMLValidationError", 'O', 0, 0, 0, "", -981, 0x10, 0x81},  // 501
    {"CtxGetLocalId", 'N', 0, 1, 1, "A", 0, 0x11, 0x0},  // 502
};

namespace func_tab_detail {
exp_body_fn bodies[FUNC_COUNT];
}

namespace {

bool name_is(const FUNC_DEF& row, const char* token, int32_t length) {
  // Names are NUL-padded: a name of `length` characters has its NUL there.
  if (length < FUNC_NAME_LEN && row.name[length] != 0) return false;
  if (length > 0 && row.name[length - 1] == 0) return false;
  return text_same_nocase(row.name, length, token, length);
}

}  // namespace

int func_find_name(const char* token, int32_t length) {
  if (length < 0 || length > FUNC_NAME_LEN) return -1;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].prec == 0 && name_is(func_tab[op], token, length)) return op;
  return -1;
}

int func_find_operator(const char* token, int32_t length) {
  if (length <= 0 || length > FUNC_NAME_LEN) return -1;
  for (int op = 0; op < FUNC_COUNT; ++op)
    if (func_tab[op].prec != 0 && name_is(func_tab[op], token, length)) return op;
  return -1;
}

exp_body_fn func_body_set(int opcode, exp_body_fn body) {
  if (opcode < 0 || opcode >= FUNC_COUNT) return nullptr;
  exp_body_fn previous = func_tab_detail::bodies[opcode];
  func_tab_detail::bodies[opcode] = body;
  return previous;
}

namespace {

struct FUNC_OFFERED {
  int16_t rows[FUNC_OFFERED_MAX];
  int32_t count = 0;
  FUNC_OFFERED() {
    for (int op = 0; op < FUNC_COUNT; ++op) {
      if (op >= EXP_OP_LOCAL_FIRST && op <= EXP_OP_LOCAL_LAST) continue;  // appended when filled
      const FUNC_DEF& r = func_tab[op];
      const bool named = r.name[0] != '\0';
      const bool left_out = name_is(r, "MTblSet1", 8) || name_is(r, "PropSet", 7) ||
                            name_is(r, "VariantGetVector", 16);
      if ((named && r.categories != 0 && !left_out) || name_is(r, "MenuIdx", 7))
        rows[count++] = static_cast<int16_t>(op);
    }
  }
  bool has(int op) const {
    for (int32_t i = 0; i < count; ++i)
      if (rows[i] == op) return true;
    return false;
  }
  void append(int op) {
    if (count < FUNC_OFFERED_MAX && !has(op)) rows[count++] = static_cast<int16_t>(op);
  }
};

// Built on first use, from the table as the static initialiser left it.
FUNC_OFFERED& offered() {
  static FUNC_OFFERED o;
  return o;
}

}  // namespace

const int16_t* func_offered() { return offered().rows; }
int32_t func_offered_count() { return offered().count; }
bool func_is_offered(int opcode) { return offered().has(opcode); }

int functab_local_fill() {
  auto fill = local_entry_as<local_functions_fn>(LOCAL_FUNCTIONS);
  if (!fill) return 0;
  LOCAL_FUNC_REC* records = nullptr;
  int32_t n = fill(EXP_OP_LOCAL_FIRST, &records);
  if (n <= 0 || !records) return 0;
  if (n > FUNC_LOCAL_SLOTS) {
    loggw_put(LOGGW_DEFAULT, 0, "local-language library offers %d functions; the first %d are used",
              static_cast<int>(n), FUNC_LOCAL_SLOTS);
    n = FUNC_LOCAL_SLOTS;
  }
  for (int32_t i = 0; i < n; ++i) {
    const LOCAL_FUNC_REC& r = records[i];
    FUNC_DEF& row = func_tab[EXP_OP_LOCAL_FIRST + i];
    std::memset(row.name, 0, sizeof row.name);
    if (r.name) std::strncpy(row.name, r.name, FUNC_NAME_LEN);
    row.result_type = r.result_type;
    row.prec = r.prec;
    row.argc = r.argc;
    row.eager_argc = r.eager_argc;
    std::memset(row.arg_types, 0, sizeof row.arg_types);
    if (r.arg_types) std::strncpy(row.arg_types, r.arg_types, FUNC_ARG_LEN - 1);
    row.help_num = r.help_num;
    row.attrs = r.attrs & 0xFFu;
    row.categories = r.categories;
  }
  FUNC_OFFERED& list = offered();
  for (int32_t i = 0; i < n; ++i) list.append(EXP_OP_LOCAL_FIRST + i);
  return n;
}

void expr_local_hook_install() {
  LOCAL_LIB_EXPR_SERVICES services;
  services.functions_import = [] { functab_local_fill(); };
  local_lib_expr_services_set(services);
}
