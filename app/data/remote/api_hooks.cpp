/*
 * Hands every caller the same hooks, built on first use.
 */
#include "app/data/remote/api_hooks.h"

SessionEndHooks& SessionEndHooks::instance() {
  static SessionEndHooks hooks;
  return hooks;
}
