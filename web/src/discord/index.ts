// Discord presence driver; the presence work fills this in.
export function startDiscord(): void {}
