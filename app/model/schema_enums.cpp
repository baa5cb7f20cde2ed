/*
 * Gives the wire text and the log text of the two profile enumerations. Each toString puts the
 * type name before the toJson result, so a new value needs its text in toJson alone.
 */
#include "app/model/schema_enums.h"

std::string toJson(Enum$ENUMGender value) {
  switch (value) {
    case Enum$ENUMGender::MALE:
      return "MALE";
    case Enum$ENUMGender::FEMALE:
      return "FEMALE";
    case Enum$ENUMGender::BOTH:
      return "BOTH";
    case Enum$ENUMGender::OTHER:
      return "OTHER";
    case Enum$ENUMGender::$unknown:
      // Leaves the switch for the shared return below. With no default label, a compiler can warn
      // about an enumerator that has no case.
      break;
  }
  return "$unknown";
}

std::string toString(Enum$ENUMGender value) { return "Enum$ENUMGender." + toJson(value); }

std::string toJson(Enum$EnumRMGGamesPlayed value) {
  switch (value) {
    case Enum$EnumRMGGamesPlayed::BLACKJACK:
      return "BLACKJACK";
    case Enum$EnumRMGGamesPlayed::FANTASY_SPORTS_LEAGUE:
      return "FANTASY_SPORTS_LEAGUE";
    case Enum$EnumRMGGamesPlayed::POKER:
      return "POKER";
    case Enum$EnumRMGGamesPlayed::RUMMY:
      return "RUMMY";
    case Enum$EnumRMGGamesPlayed::TEEN_PATTI:
      return "TEEN_PATTI";
    case Enum$EnumRMGGamesPlayed::NOTA:
      return "NOTA";
    case Enum$EnumRMGGamesPlayed::$unknown:
      break;
  }
  return "$unknown";
}

std::string toString(Enum$EnumRMGGamesPlayed value) { return "Enum$EnumRMGGamesPlayed." + toJson(value); }
