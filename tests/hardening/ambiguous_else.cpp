// Compiled by the Warnings test only: the else below belongs to the inner if, as GCC warns.
int pick(bool a, bool b) {
  int r = 0;
  if (a)
    if (b)
      r = 1;
    else
      r = 2;
  return r;
}
