// Registration of every family of built-in bodies.
#include "builtins/register.h"

#include "builtins/frame.h"
#include "builtins/vec/vector_val.h"
#include "builtins/side_state.h"
#include "builtins/task/ctrl_funcs.h"
#include "builtins/task/dsrc_funcs.h"
#include "builtins/task/params_funcs.h"
#include "builtins/task/prog_funcs.h"
#include "builtins/task/task_funcs.h"
#include "builtins/task/trans_funcs.h"
#include "builtins/task/user_funcs.h"
#include "builtins/task/vec_funcs.h"
#include "expr/exp_services.h"

void builtins_register_all() {
  builtins_frame_register();
  builtins_buf_register();
  builtins_conv_register();
  builtins_date_register();
  builtins_num_register();
  builtins_str_register();
  builtins_v3_register();
  builtins_ini_register();
  builtins_xml_register();
  builtins_crypto_register();
  builtins_http_register();
  builtins_ldap_register();
  builtins_file_register();
  builtins_task_register();
  builtins_trans_register();
  builtins_params_register();
  builtins_dsrc_register();
  builtins_user_register();
  builtins_vec_task_register();
  builtins_ctrl_register();
  builtins_prog_register();
}

void builtins_expr_services_install() {
  EXPR_BUILTIN_SERVICES s;
  s.vector_types_match = [](const BLOB_TYPE* target, const BLOB_TYPE* result) {
    return vector_types_match(result, target);
  };
  s.vector_convert = [](EXP_CTX&, BLOB_TYPE* target, const BLOB_TYPE* result) { vector_convert(target, result); };
  s.vector_prepare = [](EXP_CTX&, EXP_VAR& var) { vector_var_prepare(var); };
  s.ctx_release = builtin_side_release;
  s.task_path_text = prog_path_text;
  expr_builtin_services_set(s);
}
