// The runtime's answers to the text side of the expression engine: the
// evaluating context's translation file, security manager and message
// sink, whether it is the default context, and the internal actions posted
// to its event queue; the repository's answers are given through it too.
// Called once by rt_services_install, before any thread starts: it answers
// EXPR_TEXT_SERVICES whole.
#pragma once

void expr_text_services_install();
