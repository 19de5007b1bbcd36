// What the Java built-in bodies share: argument texts and the bodies of the
// metadata export and the EJB access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <jni.h>

class EXP_CTX;
class JAVA_CTX;

// Argument k's text without its leading and trailing blanks.
std::string java_arg_text(EXP_CTX& ctx, int k);
// The same with every '.' made '/' (a class name as FindClass takes it).
std::string java_arg_class(EXP_CTX& ctx, int k);

void java_body_jexplore(EXP_CTX& ctx, int32_t argc);
void java_body_ejbcreate(EXP_CTX& ctx, int32_t argc);
void java_body_ejbexplore(EXP_CTX& ctx, int32_t argc);

// The naming properties of arguments 2 .. argc: trimmed, logical names
// substituted.
std::vector<std::string> ejb_properties(EXP_CTX& ctx, int32_t argc);
// The bean made through the home that the JNDI name finds.
jobject ejb_create(const std::string& jndi_name, const std::vector<std::string>& properties, JAVA_CTX& jc);
// The bean's remote interface class.
jobject ejb_remote_interface_class(jobject bean, JAVA_CTX& jc);
// 1 when a property is named "EJBHome".
int ejb_has_home_property(const std::vector<std::string>& properties);
