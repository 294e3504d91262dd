// The one call the map uses from topojson-client, typed for the bundled world topology.
declare module "topojson-client" {
  import type { GeoPermissibleObjects } from "d3-geo";

  export interface Topology {
    type: "Topology";
    objects: Record<string, unknown>;
    arcs: number[][][];
    transform?: { scale: [number, number]; translate: [number, number] };
  }

  export function feature(topology: Topology, object: unknown): { features: GeoPermissibleObjects[] } | GeoPermissibleObjects;
}
