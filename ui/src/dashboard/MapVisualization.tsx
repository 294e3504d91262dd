// World map behind the connect card (placeholder until the map data is wired).
import type { ConnectionState, LocationRecord } from "./connect";

export interface MapVisualizationProps {
  connectionState: ConnectionState;
  activeLocation: LocationRecord | null;
  availableCountries: string[];
  userCountryCode?: string;
  proxyIpObtained: boolean;
  proxyCountryCode?: string;
}

export default function MapVisualization(_props: MapVisualizationProps) {
  return <div className="h-full w-full" data-testid="world-map" />;
}
