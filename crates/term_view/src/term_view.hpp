#pragma once
// The terminal widget.
namespace term_view {}
