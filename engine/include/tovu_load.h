/*
 * tovu_load.h - a copy of the engine's load figures.
 */
#ifndef TOVU_LOAD_H
#define TOVU_LOAD_H

#ifdef __cplusplus
extern "C" {
#endif

/* the load figures of the last once-a-second sample, copied under the
 * engine's lock: per CPU in percent (at most TOVU_MAX_CPUS) and the GPU */
#define TOVU_MAX_CPUS 64
typedef struct TOVU_LOAD_FIGURES {
    int nb_cpus;
    int cpu[TOVU_MAX_CPUS];
    int nb_gpus;
    int gpu;
} TOVU_LOAD_FIGURES;
void tovu_get_load_figures(TOVU_LOAD_FIGURES *figures);

#ifdef __cplusplus
}
#endif

#endif /* TOVU_LOAD_H */
