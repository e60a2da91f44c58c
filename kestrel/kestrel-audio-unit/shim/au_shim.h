// The Audio Unit native shim: plain C functions over one opaque instance record, au_instance,
// driving the hosting layer of au_platform.hpp with plain values (component codes, float planes, a
// transport record, MIDI bytes), for the bridge (audio_unit_bridge.hpp) and the scan program.
//
// Results are 0 for success and -1 for failure; creation returns null and writes its failure text
// into the caller's buffer (at most size - 1 bytes, then a NUL). Other failures leave a text in the
// instance, returned by au_instance_error. A null instance gives -1 (0 for the counting queries).
// Rendering allocates nothing: the buffer list, the silent plane and the MIDI capture are made at
// creation or activation.
//
// Threads: calls on one instance must not overlap; different instances may run at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct au_instance au_instance;

typedef struct au_transport {
    double sample_rate;
    int64_t position;
    double tempo;
    int32_t numerator;
    int32_t denominator;
    uint32_t playing;
} au_transport;

typedef struct au_component_info {
    uint32_t type;
    uint32_t subtype;
    uint32_t manufacturer;
    uint32_t version;
    char name[256];
    uint32_t is_v3;
    uint32_t can_load_in_process;
    uint32_t requires_async;
} au_component_info;

typedef struct au_param_info {
    uint64_t address;
    char identifier[128];
    char display_name[128];
    float value;
    float min_value;
    float max_value;
    uint32_t unit;
    uint32_t flags;
} au_param_info;

typedef struct au_midi_output_event {
    int32_t offset;
    uint32_t length;
    uint8_t data[16];
} au_midi_output_event;

// Every component, counted even when it does not fit; a null array only counts.
int32_t au_component_list(au_component_info* out, int32_t capacity);

// Load mode 1 in process, 2 out of process, else the platform's choice. Channels clamp to 1..16.
au_instance* au_instance_create(uint32_t type, uint32_t subtype, uint32_t manufacturer, int32_t load_mode,
                                int32_t channels, int32_t max_frames, char* error, size_t error_size,
                                double sample_rate, double timeout_seconds);
int32_t au_instance_activate(au_instance* instance, int32_t channels, int32_t max_frames, double sample_rate);
int32_t au_instance_deactivate(au_instance* instance);
void au_instance_release(au_instance* instance);
const char* au_instance_error(au_instance* instance);

int32_t au_instance_bus_channels(au_instance* instance, int32_t direction);
int32_t au_instance_accepts_midi(au_instance* instance);
int32_t au_instance_param_count(au_instance* instance);
int32_t au_instance_param_info(au_instance* instance, int32_t index, au_param_info* out);
// 0 with the text, -1 with an error, -2 when the value has no text.
int32_t au_instance_param_string(au_instance* instance, uint64_t address, char* out, size_t length,
                                 float value);
int32_t au_instance_latency_samples(au_instance* instance);
int32_t au_instance_set_state(au_instance* instance, const uint8_t* bytes, uint64_t length);

void au_set_transport(au_instance* instance, const au_transport* transport);
int32_t au_render(au_instance* instance, const float* const* inputs, int32_t input_count,
                  float* const* outputs, int32_t output_count, int32_t frames);
int32_t au_render_events(au_instance* instance, int32_t frames);
int32_t au_midi_output_count(au_instance* instance);
int32_t au_midi_output_dropped(au_instance* instance);
int32_t au_midi_output_event_at(au_instance* instance, int32_t index, au_midi_output_event* out,
                                uint64_t width);
int32_t au_schedule_midi(au_instance* instance, int32_t offset, const uint8_t* bytes, int32_t length);
int32_t au_schedule_param(au_instance* instance, uint64_t address, int32_t offset, float value);

// At most length - 1 bytes of the text (empty for null), the buffer's last byte zero.
void copy_fixed(char* destination, size_t length, const char* text);

#ifdef __cplusplus
}
#endif
