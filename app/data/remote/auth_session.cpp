/*
 * Gives callers the session state that ProcessWide holds for them.
 */
#include "app/data/remote/auth_session.h"

#include "app/utils/process_wide.h"

AuthSession& AuthSession::instance() { return ProcessWide<AuthSession>::get(); }
