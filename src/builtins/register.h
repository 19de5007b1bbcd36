// Registration of the built-in bodies in the expression engine's function
// table, one family at a time. Start-up calls builtins_register_all once,
// before any thread evaluates.
#pragma once

// The Buf functions, BlobSize and SetBufCnvParam; also installs the blob
// layer's cell services for buffers.
void builtins_buf_register();
// MIN, MAX, IN, Range and the hexadecimal, character and binary images.
void builtins_conv_register();
// Date and time formatting, parts, steps and Delay.
void builtins_date_register();
// ^, LOG, EXP, ABS, the trigonometric functions and RAND.
void builtins_num_register();
// The string built-ins.
void builtins_str_register();
// The version-3 compatibility built-ins.
void builtins_v3_register();
// INIGet, INIPut, INIGetLn, Env, Translate, TranslateNR, OSEnvGet, OSEnvSet.
void builtins_ini_register();
// The XML functions of the XML I/O entries, XMLVal, XMLStr and validation.
void builtins_xml_register();
// Cipher, DeCipher, EncryptionError, the Base64 and UTF-8 conversions.
void builtins_crypto_register();
// HTTPGet, HTTPPost, HTTPLastHeader, the client certificates and SNMPNotify.
void builtins_http_register();
// LDAPGet and LDAPError.
void builtins_ldap_register();
// The file and directory operations, FileListGet, the dialogs and the
// state of a task's I/O files.
void builtins_file_register();

// Every family above and the frame's literal bodies.
void builtins_register_all();
// The evaluator's EXPR_BUILTIN_SERVICES, answered whole: the vector entries
// (type match and conversion on delivery, a vector variable's empty vector),
// the task path text and the release of the built-ins' per-context members.
void builtins_expr_services_install();
