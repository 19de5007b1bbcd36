// The ORDER BY rewrite of a direct-SQL statement whose rows the database
// copies into a temporary table: the ordering items are appended to the
// select list (so that they land in the table, where a key takes over the
// ordering) and the ORDER BY clause is left out.
//
// A small tokenizer reads the text: string literals and quoted names are
// skipped, keywords compared without case, and only the outermost level
// (outside parentheses) counts. Where the rewrite cannot be sure of the
// statement's shape (a compound statement, a clause after ORDER BY, an
// ordering word other than ASC or DESC) it gives up and the rows are
// copied one by one without a rewrite.
#pragma once

#include <string>
#include <vector>

enum class SQL_ORDER_RESULT {
  NONE,       // no ORDER BY: nothing to do
  REWRITTEN,  // text and items hold the rewrite
  GIVE_UP,    // the row copy runs without a rewrite
};

struct SQL_ORDER {
  SQL_ORDER_RESULT result = SQL_ORDER_RESULT::NONE;
  std::string text;                 // the rewritten statement
  std::vector<std::string> items;   // the ordering items as appended
  std::vector<char> directions;     // per item 'A' or 'D'
  int select_count = 0;             // the select list's items before the appended ones
};

// columns: the described result columns' names, used when the select list
// is '*'.
SQL_ORDER sql_order_rewrite(const std::string& stmt, const std::vector<std::string>& columns);
