// The page's entry module: boots the page and hands the shared constants, logger and bridge to the screens.
import { bootPage } from "./boot";

export { appConfig, appIconPath, appIconSizes } from "./config";
export { frontendLogger } from "./logger";
export { invoke, listen, platform } from "./bridge";

const root = document.getElementById("root");
if (root) bootPage(root).catch((failure) => console.error("The page failed to start:", failure));
