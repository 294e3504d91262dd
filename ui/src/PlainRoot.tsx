// The root both layouts show for now: the product name and the version the back end reports.
import { useEffect, useState } from "react";
import { invoke } from "./bridge";
import { appConfig, appIconPath, appIconSizes } from "./config";
import { frontendLogger } from "./logger";

export interface PlainRootProps {
  layout: "desktop" | "mobile";
}

export function PlainRoot({ layout }: PlainRootProps) {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    invoke<string>("get_version").then(
      (value) => mounted && setVersion(value),
      (reason: unknown) => frontendLogger.error("[Boot] get_version failed:", reason),
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main
      data-layout={layout}
      className="flex h-screen w-screen flex-col items-center justify-center gap-3 bg-[#181621] font-sans text-white"
    >
      <img src={appIconPath} alt="" width={appIconSizes.loading.width} height={appIconSizes.loading.height} />
      <h1 data-testid="product-name" className="text-2xl font-semibold tracking-wide">
        {appConfig.displayName}
      </h1>
      {version !== null && (
        <p data-testid="version" className="text-sm text-white/60">
          v{version}
        </p>
      )}
    </main>
  );
}
