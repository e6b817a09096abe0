#pragma once
// Keystroke plan steps written the way plans read in the tests: {type("A"), sleep(0.15), enter}.
#include <string>
#include <utility>

#include "dispatch/keystroke_plan.h"

namespace quillmere::testing_support::plan_steps {

inline dispatch::PlanStep type(std::string text) { return {dispatch::PlanStep::Kind::type, std::move(text)}; }
inline dispatch::PlanStep sleep(double seconds) { return {dispatch::PlanStep::Kind::sleep, "", seconds}; }
inline const dispatch::PlanStep escape{dispatch::PlanStep::Kind::escape, ""};
inline const dispatch::PlanStep select_all{dispatch::PlanStep::Kind::select_all, ""};
inline const dispatch::PlanStep enter{dispatch::PlanStep::Kind::enter, ""};

}  // namespace quillmere::testing_support::plan_steps
