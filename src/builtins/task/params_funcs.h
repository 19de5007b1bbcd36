// The user and parameter functions (params_funcs.cpp).
#pragma once

// Registers User, Group, Term, MDate, Date, Time, Owner, Rights, GetParam, SetParam,
// ParamsPack, ParamsUnPack and the four SharedVal functions.
void builtins_params_register();
