// libyaml alone, the baseline the project's own YAML work is measured against: every event of a text parsed
// and, with an emitter, handed straight to it.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <yaml.h>

namespace tv::bench {

// Parses every event of `text`; with an emitter, each goes to it. A failure aborts: the inputs are generated.
inline void libyaml_events(std::string_view text, yaml_emitter_t* emitter) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) std::abort();
    done = event.type == YAML_STREAM_END_EVENT;
    if (emitter == nullptr) {
      yaml_event_delete(&event);
    } else if (!yaml_emitter_emit(emitter, &event)) {  // takes the event
      std::abort();
    }
  }
  yaml_parser_delete(&parser);
}

inline int append_emitted(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer), size);
  return 1;
}

// `text` parsed and emitted again, in block style, unfolded, as UTF-8.
inline std::string libyaml_parse_emit(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  yaml_emitter_t emitter;
  yaml_emitter_initialize(&emitter);
  yaml_emitter_set_output(&emitter, append_emitted, &out);
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_width(&emitter, -1);
  libyaml_events(text, &emitter);
  yaml_emitter_delete(&emitter);
  return out;
}

}  // namespace tv::bench
