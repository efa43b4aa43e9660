/*
 * Formats a t proposal as tab-separated text in memory, then hands it whole to replace_file.
 */
#include "input/t_proposal_writer.hpp"

#include <cstdio>

#include "common/print.hpp"

namespace {

void append_number(std::string &text, double value) {
  // Enough for the longest double: tab, sign, 17 digits, point and an exponent such as e-308 take
  // 25 characters.
  char field[40];
  std::snprintf(field, sizeof field, "\t%.17g", value);
  text += field;
}

}  // namespace

std::string t_proposal_text(const StudentTProposal &proposal) {
  std::string text = "df";
  append_number(text, proposal.df);
  text += "\nparameter";
  for (const char *name : UNCONSTRAINED_NAMES) text += std::string("\t") + name;
  text += "\nlocation";
  for (int k = 0; k < NPARAMS; ++k)
    append_number(text, proposal.moves[k] ? proposal.location[k] : 0.0);
  text += "\n";
  for (int i = 0; i < NPARAMS; ++i) {
    text += UNCONSTRAINED_NAMES[i];
    // An entry survives only if both its parameters move, so a held one blanks its row and column.
    for (int j = 0; j < NPARAMS; ++j)
      append_number(text,
                    proposal.moves[i] && proposal.moves[j] ? proposal.scale_matrix[i][j] : 0.0);
    text += "\n";
  }
  return text;
}

bool write_t_proposal(const std::string &path, const StudentTProposal &proposal) {
  return replace_file(path, t_proposal_text(proposal), Durability::ON_DISK);
}
