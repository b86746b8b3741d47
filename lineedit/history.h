#pragma once

// In-memory history of earlier input lines, newest first, with one browsing
// cursor.  "next" walks towards older entries and "prev" towards newer ones.
// The list lives for the lifetime of the process; entries are allocated with
// malloc, one block per entry, and owned by this module.

// Adds a copy of line as the newest entry; returns 0, or -1 when memory runs out
// (or line is null).
int tarsel_history_push(const char *line);

// Removes and frees the newest entry, ending browsing if the cursor was on it;
// returns 0, or -1 when the history is empty.
int tarsel_history_pop();

// Removes and frees every entry and ends browsing; returns 0.
int tarsel_history_clear_all();

// Ends browsing (the cursor points at no entry); returns 0.
int tarsel_history_current_init();

// Moves the cursor one entry older (to the newest entry when not browsing, stays
// at the oldest); returns 0.
int tarsel_history_current_next();

// Moves the cursor one entry newer (to the newest entry when not browsing, stays
// at the newest); returns 0.
int tarsel_history_current_prev();

// Returns the text of the cursor's entry (owned by the history, valid until that
// entry is removed), or nullptr when not browsing.
char *tarsel_history_get_current();

// Returns 1 when the cursor is at the oldest entry, 0 when it is not, -1 when not
// browsing.
int tarsel_history_is_current_start();

// Returns 1 when the cursor is at the newest entry, 0 when it is not, -1 when not
// browsing.
int tarsel_history_is_current_end();
