// Included ahead of the peer's sources for their -O3 build: its classes take other names, so
// that the -O2 and the -O3 build link into one benchmark.
#pragma once
#define Ay_Apu Ay_Apu_O3
#define Blip_Buffer Blip_Buffer_O3
#define Blip_Synth Blip_Synth_O3
#define Blip_Synth_ Blip_Synth__O3
#define Blip_Synth_Fast_ Blip_Synth_Fast__O3
#define Silent_Blip_Buffer Silent_Blip_Buffer_O3
#define blip_eq_t blip_eq_t_O3
#define Blip_Reader Blip_Reader_O3
#define blargg_vector blargg_vector_O3
#define PEER_NAME(name) name##O3
