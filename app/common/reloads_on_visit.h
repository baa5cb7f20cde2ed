#pragma once

// A page that the shell keeps while another tab is shown loads its data again each time its tab
// is shown anew, keeping what it shows until the new data is there (no flash of a spinner).
class ReloadsOnVisit {
 public:
  virtual ~ReloadsOnVisit() = default;
  virtual void reloadOnVisit() = 0;
};
